/*
 * Turns the words after the program name into one CliOptions, or into false with a one-line reason
 * in *error. ParseCommandLine resets the options, handles help and --version lines, and looks the
 * command up in kCommands. Any later --help or -h is then answered as a help request before
 * anything else is checked. Otherwise the words go to the parser for that command, which walks
 * them with ArgumentReader ("--name=value", or the next word as the value) and fills the shared
 * CliOptions through small checkers for server, port, drive letter and charset.
 */
#include "app/cli_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace tessory::cli {
namespace {

// Accepts only a decimal number that fills the whole text and lies in 1..65535. "21x" stops early
// and fails the end check, while "" or "+21" give an error status, and "0" or "70000" fail the
// range. *port is written only on success.
bool ParsePort(const std::string& text, int* port) {
  int value = 0;
  auto [end, status] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size()) return false;
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

bool ParseServer(const std::string& text, CliOptions* options,
                 std::string* error) {
  std::string host = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), &options->port)) {
      *error = "--server: the port must be a number from 1 to 65535";
      return false;
    }
  }
  if (host.empty()) {
    *error = "--server: the host name is empty";
    return false;
  }
  options->host = host;
  return true;
}

bool ParseDrive(const std::string& text, char* letter, std::string* error) {
  // "X", "X:" or "X:\" as the drive list writes it.
  std::string rest = text.size() > 1 ? text.substr(1) : "";
  bool shapeOk = !text.empty() &&
                 (rest.empty() || rest == ":" || rest == ":\\" || rest == ":/");
  // A shape other than a letter alone, or a letter followed by ":", ":\" or ":/", leaves upper at
  // 0, which the D..Z check then refuses, so one message covers both: "XY" fails this way and "q:"
  // becomes 'Q'. The unsigned char cast keeps toupper defined for bytes above 127.
  char upper =
      shapeOk
          ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])))
          : 0;
  if (upper < 'D' || upper > 'Z') {
    *error = "--drive: a drive letter from D to Z";
    return false;
  }
  *letter = upper;
  return true;
}

bool ParseCharset(const std::string& text, bool* utf8, std::string* error) {
  // Only these exact spellings count, so "Utf-8" or "UTF8" are refused.
  if (text == "utf-8" || text == "UTF-8" || text == "utf8") {
    *utf8 = true;
  } else if (text == "euc-kr" || text == "EUC-KR" || text == "cp949") {
    *utf8 = false;
  } else {
    *error = "--charset: utf-8 or euc-kr";
    return false;
  }
  return true;
}

// The commands by name, in the order the usage lists them.
struct CommandName {
  const char* name;
  Command command;
};
// FindCommand searches this table, which has no kHelp or kVersion, so "help help" is refused as an
// unknown topic.
constexpr CommandName kCommands[] = {
    {"mount", Command::kMount},     {"connect", Command::kConnect},
    {"unmount", Command::kUnmount}, {"pending", Command::kPending},
    {"discard", Command::kDiscard}, {"forget", Command::kForget},
};

// Exact, case-sensitive match. On a miss *command is left untouched, so an unknown command keeps
// the caller's value.
bool FindCommand(const std::string& word, Command* command) {
  for (const CommandName& entry : kCommands) {
    if (word == entry.name) {
      *command = entry.command;
      return true;
    }
  }
  return false;
}

bool IsHelpWord(const std::string& word) {
  return word == "--help" || word == "-h";
}

// One word of a command line after the command: an option ("--name", with
// its value when written "--name=value") or a word that is none.
struct Argument {
  bool isOption = false;
  std::string name;  // an option's name with its dashes; else the word
  // True even for "--name=", so an empty inline value still counts and no next word is taken.
  bool hasInlineValue = false;
  std::string inlineValue;
};

// Reads the words after the command, one argument at a time.
class ArgumentReader final {
 public:
  // Keeps a reference to words, so the vector must outlive the reader.
  explicit ArgumentReader(const std::vector<std::string>& words)
      : words_(words) {}

  bool done() const { return next_ >= words_.size(); }

  // Call only while done() is false. A word is an option only when it starts with "--", so "-h" or
  // "/x=y" come back as plain words. An option splits at its first '=', so "--cache=/c=d" gives
  // name "--cache" and value "/c=d".
  Argument Next() {
    Argument argument;
    const std::string& word = words_[next_++];
    argument.name = word;
    if (word.rfind("--", 0) != 0) return argument;
    argument.isOption = true;
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      argument.name = word.substr(0, equals);
      argument.hasInlineValue = true;
      argument.inlineValue = word.substr(equals + 1);
    }
    return argument;
  }

  // The value of `option`: the text after its '=', else the next word.
  bool Value(const Argument& option, std::string* value, std::string* error) {
    // An inline value wins even when empty. Otherwise the next word is taken whatever it looks
    // like, so "--user --drive" sets the user to "--drive".
    if (option.hasInlineValue) {
      *value = option.inlineValue;
      return true;
    }
    if (done()) {
      *error = option.name + ": a value is missing";
      return false;
    }
    *value = words_[next_++];
    return true;
  }

 private:
  const std::vector<std::string>& words_;
  size_t next_ = 1;  // the command is words_[0]
};

// discard PATH [--server HOST[:PORT]] [--user USER]
bool ParseDiscard(const std::vector<std::string>& arguments,
                  CliOptions* options, std::string* error) {
  options->port = 0;  // any port unless --server names one
  ArgumentReader reader(arguments);
  while (!reader.done()) {
    const Argument argument = reader.Next();
    // The first plain word is the path; any second one is an error.
    if (!argument.isOption) {
      if (!options->remotePath.empty()) {
        *error = "discard takes one path: " + argument.name;
        return false;
      }
      options->remotePath = argument.name;
      continue;
    }
    if (argument.name != "--server" && argument.name != "--user") {
      *error = "unknown option for discard: " + argument.name;
      return false;
    }
    std::string value;
    if (!reader.Value(argument, &value, error)) return false;
    if (argument.name == "--user") {
      options->user = value;
    } else if (!ParseServer(value, options, error)) {
      return false;
    } else if (value.find(':') == std::string::npos) {
      options->port = 0;
    }
  }
  // Checked after the loop so the path and the options may come in any order.
  if (options->remotePath.empty() || options->remotePath[0] != '/') {
    *error = "discard needs the kept file's path on the NAS, from /";
    return false;
  }
  return true;
}

// mount, connect and unmount: options only.
bool ParseDriveCommand(const std::vector<std::string>& arguments,
                       CliOptions* options, std::string* error) {
  const std::string& command = arguments[0];
  // Also reached for unmount, which is neither, so only --drive and --mount-root get past the
  // chain below.
  const bool mount = options->command == Command::kMount;
  const bool connect = options->command == Command::kConnect;
  bool sawServer = false, sawHost = false, sawUser = false, sawDrive = false;
  ArgumentReader reader(arguments);
  while (!reader.done()) {
    const Argument argument = reader.Next();
    const std::string& flag = argument.name;
    if (!argument.isOption) {
      *error = command + " takes no word that is not an option: " + flag;
      return false;
    }
    // Matched on the name before any '=', so "--password=s" is refused as well.
    if (flag == "--password") {
      *error =
          "a password is never given on the command line: use "
          "TESSORY_PASSWORD, --password-file or the prompt";
      return false;
    }
    // A switch: an inline value is an error, and the next word is never taken as its value.
    if ((mount || connect) && flag == "--accept-new-certificate") {
      if (argument.hasInlineValue) {
        *error = "--accept-new-certificate takes no value";
        return false;
      }
      options->acceptNewCertificate = true;
      continue;
    }
    if ((mount || connect) && flag == "--background-uploads") {
      if (argument.hasInlineValue) {
        *error = "--background-uploads takes no value";
        return false;
      }
      options->backgroundUploads = true;
      continue;
    }
    if (connect && flag == "--auto-start") {
      if (argument.hasInlineValue) {
        *error = "--auto-start takes no value";
        return false;
      }
      options->autoStart = true;
      continue;
    }
    std::string value;
    bool ok = true;
    // An option of another command falls through to the final else as unknown, e.g. --server given
    // to connect or --auto-start given to mount.
    if (flag == "--drive") {
      ok = reader.Value(argument, &value, error) &&
           ParseDrive(value, &options->driveLetter, error);
      sawDrive = true;
    } else if (flag == "--mount-root") {
      ok = reader.Value(argument, &options->mountRoot, error);
    } else if (mount && flag == "--server") {
      ok = reader.Value(argument, &value, error) &&
           ParseServer(value, options, error);
      sawServer = true;
    } else if (connect && flag == "--host") {
      // Checked by the connect step, which has a message for an empty one.
      ok = reader.Value(argument, &options->host, error);
      sawHost = true;
    } else if ((mount || connect) && flag == "--user") {
      ok = reader.Value(argument, &options->user, error);
      sawUser = true;
    } else if (mount && flag == "--charset") {
      ok = reader.Value(argument, &value, error) &&
           ParseCharset(value, &options->utf8, error);
    } else if ((mount || connect) && flag == "--cache") {
      ok = reader.Value(argument, &options->cacheFolder, error);
    } else if ((mount || connect) && flag == "--password-file") {
      ok = reader.Value(argument, &options->passwordFile, error);
    } else if ((mount || connect) && flag == "--tls") {
      ok = reader.Value(argument, &options->tls, error);
      // Only these four words, compared case-sensitively; tls stays empty when --tls is not given.
      if (ok && options->tls != "auto" && options->tls != "require" &&
          options->tls != "implicit" && options->tls != "off") {
        *error = "--tls: auto, require, implicit or off";
        ok = false;
      }
    } else if (connect && flag == "--config") {
      ok = reader.Value(argument, &options->configPath, error);
    } else {
      *error = "unknown option for " + command + ": " + flag;
      return false;
    }
    if (!ok) return false;
  }
  // The required options are checked after all words, so order does not matter, and a repeated
  // option just overwrites the earlier one.
  if (!sawDrive) {
    *error = "--drive is required";
    return false;
  }
  // mount refuses an empty user, while connect accepts one for the connect step to refuse.
  if (mount && (!sawServer || !sawUser || options->user.empty())) {
    *error = "mount needs --server and --user";
    return false;
  }
  if (connect && (!sawHost || !sawUser)) {
    *error = "connect needs --host and --user";
    return false;
  }
  return true;
}

// forget HOST[:PORT]
bool ParseForget(const std::vector<std::string>& arguments, CliOptions* options,
                 std::string* error) {
  // Exactly one word after forget, not an option. The port stays 21 from the reset unless written,
  // so "nas1.example:990" gives 990.
  if (arguments.size() != 2 || arguments[1].rfind("--", 0) == 0) {
    *error = "forget needs one NAS: HOST or HOST:PORT";
    return false;
  }
  return ParseServer(arguments[1], options, error);
}

// help [COMMAND], --help [COMMAND], -h [COMMAND]
bool ParseHelp(const std::vector<std::string>& arguments, CliOptions* options,
               std::string* error) {
  // Set first, so a refused help line still reports kHelp.
  options->command = Command::kHelp;
  if (arguments.size() > 2) {
    *error = "help names at most one command";
    return false;
  }
  // A help word as the topic ("help --help") leaves helpTopic at kHelp, the whole usage.
  if (arguments.size() == 2 && !IsHelpWord(arguments[1]) &&
      !FindCommand(arguments[1], &options->helpTopic)) {
    *error = "no such command: " + arguments[1];
    return false;
  }
  return true;
}

}  // namespace

// Resetting *options first keeps values from an earlier call out of this one.
bool ParseCommandLine(const std::vector<std::string>& arguments,
                      CliOptions* options, std::string* error) {
  *options = CliOptions();
  if (arguments.empty()) {
    *error = "a command is missing";
    return false;
  }
  const std::string& command = arguments[0];
  if (command == "help" || IsHelpWord(command)) {
    return ParseHelp(arguments, options, error);
  }
  if (command == "--version") {
    // Set before the extra-word check, so a refused "--version extra" still names kVersion.
    options->command = Command::kVersion;
    if (arguments.size() > 1) {
      *error = "--version takes no options";
      return false;
    }
    return true;
  }
  if (!FindCommand(command, &options->command)) {
    *error = "unknown command: " + command;
    return false;
  }
  // A question about the command is answered whatever else the line holds.
  if (std::any_of(std::next(arguments.begin()), arguments.end(), IsHelpWord)) {
    // Any later "--help" or "-h", even one written as an option's value, makes the line a help
    // request before anything is validated, so "connect --bogus -h" is accepted.
    options->helpTopic = options->command;
    options->command = Command::kHelp;
    return true;
  }
  switch (options->command) {
    case Command::kPending:
      if (arguments.size() > 1) {
        *error = "pending takes no options";
        return false;
      }
      return true;
    case Command::kDiscard:
      return ParseDiscard(arguments, options, error);
    case Command::kForget:
      return ParseForget(arguments, options, error);
    // mount, connect and unmount. kHelp and kVersion cannot reach this switch, since FindCommand
    // never yields them.
    default:
      return ParseDriveCommand(arguments, options, error);
  }
}

}  // namespace tessory::cli
