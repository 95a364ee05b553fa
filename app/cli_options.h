// The command line of tessory-cli: what to do and with which inputs.
#pragma once

#include <string>
#include <vector>

namespace tessory::cli {

enum class Command {
  kMount,
  kConnect,
  kUnmount,
  kPending,
  kDiscard,
  kForget,
  kHelp,
  kVersion
};

struct CliOptions {
  Command command = Command::kHelp;
  // help: the command whose usage is asked for; kHelp for the whole usage.
  Command helpTopic = Command::kHelp;
  std::string host;  // mount: the server; connect: the DDNS host label;
                     // forget: the NAS
  int port = 21;
  std::string user;
  char driveLetter = 0;      // upper case, D..Z
  bool utf8 = true;          // --charset utf-8 (default) or euc-kr
  std::string cacheFolder;   // empty: the default folder
  std::string mountRoot;     // empty: the host's default
  std::string passwordFile;  // empty: environment, then a prompt
  std::string configPath;    // connect: empty: the default file
  bool autoStart = false;    // connect: --auto-start
  std::string remotePath;    // discard: the kept upload's path on the NAS
  // mount, connect: --tls, when given (else the settings file's [drive]
  // tls); empty when not given.
  std::string tls;
  // mount, connect: a certificate never seen for the NAS is accepted
  // without a question (a changed one never is).
  bool acceptNewCertificate = false;
  // mount, connect: --background-uploads, over [drive] background_uploads.
  bool backgroundUploads = false;
};

// Parses the arguments after the program name. An option's value follows
// it as the next argument or after '=' in the same one (--drive X,
// --drive=X). "--help" or "-h" after a command asks for that command's
// usage, whatever else the line holds. False with a one-line reason in
// *error for anything it does not accept (options->command then names the
// command the line was for, kHelp when there was none); a password is never
// taken from the command line.
bool ParseCommandLine(const std::vector<std::string>& arguments,
                      CliOptions* options, std::string* error);

}  // namespace tessory::cli
