/*
 * Builds the texts tessory-cli prints about itself: each command's usage, the whole usage, the
 * hint line that follows a rejected command line, and the version line. A command's usage is
 * "usage:\n  ", then its synopsis, its description and options, then the line on how option values
 * are written; Usage() assembles this. mount and connect share one block of drive options. kHelp
 * and kVersion drop out of the switch into the whole usage, which lists every synopsis. UsageHint
 * looks a command up in kCommandNames and points to that command's --help, or to the general
 * --help when the command is not listed.
 */
#include "app/cli_usage.h"

namespace tessory::cli {
namespace {

// VersionText prints this as "tessory-cli 1.00\n".
constexpr char kVersion[] = "1.00";

// Continuation lines are indented by 20 spaces, the width of "  tessory-cli mount ", so their
// options line up under the first option. The connect synopsis uses 22 spaces for the same reason.
constexpr char kMountSynopsis[] =
    "tessory-cli mount --server HOST[:PORT] --user USER --drive LETTER\n"
    "                    [--charset utf-8|euc-kr] [--cache DIR]\n"
    "                    [--mount-root DIR] [--password-file FILE]\n"
    "                    [--tls MODE] [--accept-new-certificate]\n"
    "                    [--background-uploads]\n";
constexpr char kConnectSynopsis[] =
    "tessory-cli connect --host LABEL --user USER --drive LETTER\n"
    "                      [--config FILE] [--cache DIR] [--mount-root DIR]\n"
    "                      [--password-file FILE] [--auto-start]\n"
    "                      [--tls MODE] [--accept-new-certificate]\n"
    "                      [--background-uploads]\n";
constexpr char kUnmountSynopsis[] =
    "tessory-cli unmount --drive LETTER [--mount-root DIR]\n";
constexpr char kPendingSynopsis[] = "tessory-cli pending\n";
constexpr char kDiscardSynopsis[] =
    "tessory-cli discard PATH [--server HOST[:PORT]] [--user USER]\n";
constexpr char kForgetSynopsis[] = "tessory-cli forget HOST[:PORT]\n";

// What the mounting commands share.
constexpr char kDriveOptions[] =
    "  --drive LETTER        the drive letter, D to Z; the drive is the\n"
    "                        folder of that name under the mount root\n"
    "  --cache DIR           the cache folder (default\n"
    "                        ~/.local/share/Tessory_Cache); a folder that is\n"
    "                        not the program's own is refused, never emptied\n"
    "  --mount-root DIR      where the drive folders are (default ~/Tessory)\n"
    "  --password-file FILE  read the password from the file's first line\n"
    "  --tls MODE            auto (TLS whenever the NAS offers it; the\n"
    "                        default), require, implicit (port 990) or off;\n"
    "                        over [drive] tls of the settings file. A NAS\n"
    "                        that has spoken TLS must always\n"
    "  --accept-new-certificate  trust a certificate never seen for this NAS\n"
    "                        without asking (never a changed one)\n"
    "  --background-uploads  close returns once a written file is kept on\n"
    "                        the local disk; the upload follows (over\n"
    "                        [drive] background_uploads)\n"
    "The password comes from TESSORY_PASSWORD, else --password-file, else a\n"
    "prompt on the terminal; never from the command line.\n"
    "The drive stays mounted, in the foreground, until Ctrl-C, SIGTERM,\n"
    "SIGHUP (the terminal closed), SIGPIPE (the output's reader ended) or\n"
    "`tessory-cli unmount`; uploads under way finish, or are kept to be sent\n"
    "at the next connect, before the folder is unmounted.\n";

// Added to the end of every usage that Usage() builds. pending and forget are built without
// Usage(), so their usage lacks this line.
constexpr char kValueForms[] =
    "An option's value follows it or comes after '=': --drive X, "
    "--drive=X.\n";

struct CommandName {
  Command command;
  const char* name;
};
// UsageHint searches this table. A command missing from it, such as kHelp or kForget, gets the
// general hint.
constexpr CommandName kCommandNames[] = {{Command::kMount, "mount"},
                                         {Command::kConnect, "connect"},
                                         {Command::kUnmount, "unmount"},
                                         {Command::kPending, "pending"},
                                         {Command::kDiscard, "discard"}};

// For example, Usage(kUnmountSynopsis, text) gives "usage:\n  tessory-cli unmount --drive LETTER
// [--mount-root DIR]\n", then text, then kValueForms. The test checks for this prefix on every
// command's --help.
std::string Usage(const char* synopsis, const std::string& text) {
  return std::string("usage:\n  ") + synopsis + text + kValueForms;
}

}  // namespace

std::string UsageText(Command command) {
  switch (command) {
    case Command::kMount:
      // kDriveOptions is wrapped in std::string because a literal and a char array cannot be
      // joined with +.
      return Usage(
          kMountSynopsis,
          "Mounts the NAS's FTP share as a drive.\n"
          "  --server HOST[:PORT]  the NAS's FTP server (port 21 unless "
          "given)\n"
          "  --user USER           the FTP account\n"
          "  --charset CHARSET     the character set of the NAS's names:\n"
          "                        utf-8 (the default) or euc-kr\n" +
              std::string(kDriveOptions));
    case Command::kConnect:
      return Usage(
          kConnectSynopsis,
          "Finds the NAS by its DDNS host label, then mounts its FTP share "
          "as\n"
          "a drive.\n"
          "  --host LABEL          the NAS's host label at the DDNS service\n"
          "  --user USER           the FTP account\n"
          "  --config FILE         the DDNS service's settings (default\n"
          "                        $XDG_CONFIG_HOME/tessory/tessory.ini)\n"
          "  --auto-start          connect as when started at log-on: the\n"
          "                        inputs are not checked and no message is\n"
          "                        shown\n" +
              std::string(kDriveOptions));
    case Command::kUnmount:
      return Usage(kUnmountSynopsis,
                   "Unmounts the drive, whichever process mounted it; that "
                   "process then ends.\n"
                   "  --drive LETTER        the drive letter, D to Z\n"
                   "  --mount-root DIR      where the drive folders are "
                   "(default ~/Tessory)\n");
    // Built without Usage(), because pending takes no option whose value forms would need
    // explaining.
    case Command::kPending:
      return std::string("usage:\n  ") + kPendingSynopsis +
             "Lists the files whose upload failed and that wait to be sent "
             "at the\n"
             "next connect (or the next close of the same name).\n";
    case Command::kDiscard:
      return Usage(kDiscardSynopsis,
                   "Gives up for good the kept upload of PATH, the file's "
                   "path on the NAS\n"
                   "from /, as `tessory-cli pending` lists it.\n"
                   "  --server HOST[:PORT]  only the upload kept for this "
                   "server\n"
                   "  --user USER           only the upload kept for this "
                   "account\n");
    // Built the same way as pending, so the usage has no value-forms line.
    case Command::kForget:
      return std::string("usage:\n  ") + kForgetSynopsis +
             "Forgets the certificate accepted for the NAS (port 21 unless "
             "given)\n"
             "and that it spoke TLS: its next connect asks about its "
             "certificate\n"
             "again. For a NAS whose certificate was changed on purpose.\n";
    // Both cases fall through to the whole usage after the switch.
    case Command::kHelp:
    case Command::kVersion:
      break;
  }
  // Each synopsis ends in a newline, so every one after the first gets its own "  " prefix, while
  // the continuation lines of mount and connect keep their own indentation. The test expects
  // "tessory-cli " followed by each command name to appear somewhere in this text.
  return std::string("usage:\n  ") + kMountSynopsis + "  " + kConnectSynopsis +
         "  " + kUnmountSynopsis + "  " + kPendingSynopsis + "  " +
         kDiscardSynopsis + "  " + kForgetSynopsis +
         "  tessory-cli help [COMMAND]  (or tessory-cli COMMAND --help)\n"
         "  tessory-cli --version\n"
         "Commands:\n"
         "  mount    mount a NAS's FTP share by its server name\n"
         "  connect  find a NAS by its DDNS host label and mount its share\n"
         "  unmount  unmount a drive\n"
         "  pending  list the uploads that failed and wait to be sent\n"
         "  discard  give one of them up\n"
         "  forget   forget a NAS's accepted certificate\n"
         "The password comes from TESSORY_PASSWORD, else the first line of\n"
         "--password-file, else a prompt on the terminal.\n";
}

// For example, kUnmount gives "see: tessory-cli unmount --help\n", the second line of the error
// for a rejected unmount command line.
std::string UsageHint(Command command) {
  for (const CommandName& entry : kCommandNames) {
    if (entry.command == command) {
      return std::string("see: tessory-cli ") + entry.name + " --help\n";
    }
  }
  return "see: tessory-cli --help\n";
}

// The version line starts with "tessory-cli ", which the version test checks.
std::string VersionText() {
  return std::string("tessory-cli ") + kVersion + "\n";
}

}  // namespace tessory::cli
