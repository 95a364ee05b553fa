#include "app/cli_options.h"

#include <cctype>
#include <charconv>

namespace tessory::cli {
namespace {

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

// discard PATH [--server HOST[:PORT]] [--user USER]
bool ParseDiscard(const std::vector<std::string>& arguments,
                  CliOptions* options, std::string* error) {
  options->command = Command::kDiscard;
  options->port = 0;  // any port unless --server names one
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--server" || argument == "--user") {
      if (i + 1 >= arguments.size()) {
        *error = argument + ": a value is missing";
        return false;
      }
      const std::string& value = arguments[++i];
      if (argument == "--user") {
        options->user = value;
      } else if (!ParseServer(value, options, error)) {
        return false;
      } else if (value.find(':') == std::string::npos) {
        options->port = 0;
      }
    } else if (argument.rfind("--", 0) == 0 || !options->remotePath.empty()) {
      *error = "unknown option for discard: " + argument;
      return false;
    } else {
      options->remotePath = argument;
    }
  }
  if (options->remotePath.empty() || options->remotePath[0] != '/') {
    *error = "discard needs the kept file's path on the NAS, from /";
    return false;
  }
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments,
                      CliOptions* options, std::string* error) {
  *options = CliOptions();
  if (arguments.empty()) {
    *error = "a command is missing (mount, connect or unmount)";
    return false;
  }
  const std::string& command = arguments[0];
  if (command == "mount") {
    options->command = Command::kMount;
  } else if (command == "connect") {
    options->command = Command::kConnect;
  } else if (command == "unmount") {
    options->command = Command::kUnmount;
  } else if (command == "pending") {
    options->command = Command::kPending;
    if (arguments.size() > 1) {
      *error = "pending takes no options";
      return false;
    }
    return true;
  } else if (command == "discard") {
    return ParseDiscard(arguments, options, error);
  } else if (command == "help" || command == "--help" || command == "-h") {
    options->command = Command::kHelp;
    return true;
  } else {
    *error = "unknown command: " + command;
    return false;
  }
  const bool mount = options->command == Command::kMount;
  const bool connect = options->command == Command::kConnect;
  bool sawServer = false, sawHost = false, sawUser = false, sawDrive = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (connect && flag == "--auto-start") {
      options->autoStart = true;
      continue;
    }
    if (flag == "--password") {
      *error =
          "a password is never given on the command line: use "
          "TESSORY_PASSWORD, --password-file or the prompt";
      return false;
    }
    if (i + 1 >= arguments.size()) {
      *error = flag + ": a value is missing";
      return false;
    }
    const std::string& value = arguments[++i];
    bool ok = true;
    if (flag == "--drive") {
      ok = ParseDrive(value, &options->driveLetter, error);
      sawDrive = true;
    } else if (flag == "--mount-root") {
      options->mountRoot = value;
    } else if (mount && flag == "--server") {
      ok = ParseServer(value, options, error);
      sawServer = true;
    } else if (connect && flag == "--host") {
      // Checked by the connect step, which has a message for an empty one.
      options->host = value;
      sawHost = true;
    } else if ((mount || connect) && flag == "--user") {
      options->user = value;
      sawUser = true;
    } else if (mount && flag == "--charset") {
      ok = ParseCharset(value, &options->utf8, error);
    } else if ((mount || connect) && flag == "--cache") {
      options->cacheFolder = value;
    } else if ((mount || connect) && flag == "--password-file") {
      options->passwordFile = value;
    } else if (connect && flag == "--config") {
      options->configPath = value;
    } else {
      *error = "unknown option for " + command + ": " + flag;
      return false;
    }
    if (!ok) return false;
  }
  if (!sawDrive) {
    *error = "--drive is required";
    return false;
  }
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

const char* UsageText() {
  return "usage:\n"
         "  tessory-cli mount --server HOST[:PORT] --user USER --drive LETTER\n"
         "                    [--charset utf-8|euc-kr] [--cache DIR]\n"
         "                    [--mount-root DIR] [--password-file FILE]\n"
         "  tessory-cli connect --host LABEL --user USER --drive LETTER\n"
         "                    [--cache DIR] [--config FILE] [--mount-root "
         "DIR]\n"
         "                    [--password-file FILE] [--auto-start]\n"
         "  tessory-cli unmount --drive LETTER [--mount-root DIR]\n"
         "  tessory-cli pending\n"
         "  tessory-cli discard PATH [--server HOST[:PORT]] [--user USER]\n"
         "The password comes from TESSORY_PASSWORD, else the first line of\n"
         "--password-file, else a prompt on the terminal. connect finds the\n"
         "NAS by its DDNS host label with the service settings of --config\n"
         "(default: $XDG_CONFIG_HOME/tessory/tessory.ini). pending lists the\n"
         "files whose upload failed and that wait to be sent at the next\n"
         "connect; discard gives one of them up for good.\n";
}

}  // namespace tessory::cli
