/*
 * Checks ParseCommandLine against whole command lines that Split breaks at whitespace. The
 * table-driven tests run each line under SCOPED_TRACE and compare only the fields that matter for
 * it. Refused lines need only false and a non-empty reason. Several tests reuse one CliOptions
 * across calls, which works because every call resets it. Lines that need an empty word are
 * written as vectors.
 */
#include "app/cli_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace tessory::cli {
namespace {

// Splits with >>, which drops empty words, so "" yields no words at all and an empty argument
// cannot be written through it.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(CliOptionsTest, AcceptedCommandLines) {
  struct Case {
    std::string line;
    Command command;
    std::string host;
    int port;
    char drive;
    bool utf8;
  };
  // Port 21 and utf8 true are the defaults left when a line names no port or charset. The drive
  // comes back upper case whatever shape was given, e.g. "Q:\" gives 'Q'.
  const Case cases[] = {
      {"mount --server nas.local --user kim --drive x", Command::kMount,
       "nas.local", 21, 'X', true},
      {"mount --server 127.0.0.1:2121 --user kim --drive Q:\\ --charset "
       "euc-kr",
       Command::kMount, "127.0.0.1", 2121, 'Q', false},
      {"mount --drive D: --user kim --server h:65535 --charset utf-8",
       Command::kMount, "h", 65535, 'D', true},
      {"unmount --drive z", Command::kUnmount, "", 21, 'Z', true},
      // Values after '=' in the same word.
      {"mount --server=127.0.0.1:2121 --user=kim --drive=q --charset=euc-kr",
       Command::kMount, "127.0.0.1", 2121, 'Q', false},
      {"mount --server h --user=kim --drive=X: --charset utf-8",
       Command::kMount, "h", 21, 'X', true},
      {"unmount --drive=z", Command::kUnmount, "", 21, 'Z', true},
  };
  for (const Case& c : cases) {
    // Puts the line into every failure message, so a failing row can be told apart.
    SCOPED_TRACE(c.line);
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split(c.line), &options, &error)) << error;
    EXPECT_EQ(options.command, c.command);
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.port, c.port);
    EXPECT_EQ(options.driveLetter, c.drive);
    EXPECT_EQ(options.utf8, c.utf8);
  }
}

TEST(CliOptionsTest, FoldersAndPasswordFileAreKeptAsGiven) {
  CliOptions options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      Split("mount --server h --user u --drive X --cache /c/d --mount-root "
            "/m --password-file /p"),
      &options, &error));
  EXPECT_EQ(options.cacheFolder, "/c/d");
  EXPECT_EQ(options.mountRoot, "/m");
  EXPECT_EQ(options.passwordFile, "/p");

  // The value is everything after the first '=', an empty one included.
  ASSERT_TRUE(ParseCommandLine(
      Split("mount --server h --user u --drive X --cache=/c=d --mount-root= "
            "--password-file=/p"),
      &options, &error))
      << error;
  // "--mount-root=" carries an inline empty value, so mountRoot is empty instead of taking the
  // next word "--password-file=/p".
  EXPECT_EQ(options.cacheFolder, "/c=d");
  EXPECT_EQ(options.mountRoot, "");
  EXPECT_EQ(options.passwordFile, "/p");
}

TEST(CliOptionsTest, DiscardCommandLines) {
  struct Case {
    std::string line;
    std::string path, host, user;
    int port;  // 0: any
  };
  // An empty expected path marks a line that must be refused. The third row gets port 0, not 21,
  // because discard starts from 0 when --server names no port.
  const Case cases[] = {
      {"discard /a b", "", "", "", 0},  // two paths: refused
      {"discard /docs/x.txt", "/docs/x.txt", "", "", 0},
      {"discard /x --server h --user lee", "/x", "h", "lee", 0},
      {"discard --server=h:2121 /x=y --user=lee", "/x=y", "h", "lee", 2121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliOptions options;
    std::string error;
    const bool accepted = ParseCommandLine(Split(c.line), &options, &error);
    // Acceptance must match the table, and the error is shown when it does not.
    ASSERT_EQ(accepted, !c.path.empty()) << error;
    if (!accepted) continue;
    EXPECT_EQ(options.command, Command::kDiscard);
    EXPECT_EQ(options.remotePath, c.path);
    EXPECT_EQ(options.host, c.host);
    EXPECT_EQ(options.user, c.user);
    EXPECT_EQ(options.port, c.port);
  }
}

TEST(CliOptionsTest, BackgroundUploadsAreAskedForByMountAndConnect) {
  struct Case {
    std::string line;
    bool background;
  };
  // Without the switch the field keeps its default, false.
  const Case cases[] = {
      {"mount --server h --user u --drive X", false},
      {"mount --server h --user u --drive X --background-uploads", true},
      {"connect --host n --user u --drive X --background-uploads", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split(c.line), &options, &error)) << error;
    EXPECT_EQ(options.backgroundUploads, c.background);
  }
}

TEST(CliOptionsTest, TlsAndTheCertificateOfANewNas) {
  struct Case {
    std::string line;
    std::string tls;
    bool acceptNew;
  };
  // tls stays empty when --tls is absent, and --accept-new-certificate is a bare switch.
  const Case cases[] = {
      {"mount --server h --user u --drive X", "", false},
      {"mount --server h --user u --drive X --tls require", "require", false},
      {"connect --host n --user u --drive X --tls=implicit "
       "--accept-new-certificate",
       "implicit", true},
      {"mount --server h --user u --drive X --tls=off", "off", false},
      {"mount --server h --user u --drive X --tls=auto "
       "--accept-new-certificate",
       "auto", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split(c.line), &options, &error)) << error;
    EXPECT_EQ(options.tls, c.tls);
    EXPECT_EQ(options.acceptNewCertificate, c.acceptNew);
  }
  // forget HOST[:PORT], port 21 unless given.
  for (const auto& [line, port] :
       {std::pair<std::string, int>{"forget nas1.example", 21},
        {"forget nas1.example:990", 990}}) {
    // Each forget line starts from fresh options, so without ":PORT" the port is the default 21.
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split(line), &options, &error)) << error;
    EXPECT_EQ(options.command, Command::kForget);
    EXPECT_EQ(options.host, "nas1.example");
    EXPECT_EQ(options.port, port);
  }
}

TEST(CliOptionsTest, HelpAndVersion) {
  struct Case {
    std::string line;
    Command topic;
  };
  // The help check runs before any option is parsed, so incomplete lines and ones with an unknown
  // option are still accepted as help for their command.
  const Case cases[] = {
      {"help", Command::kHelp},
      {"--help", Command::kHelp},
      {"-h", Command::kHelp},
      {"help mount", Command::kMount},
      {"help --help", Command::kHelp},
      {"--help discard", Command::kDiscard},
      {"mount --help", Command::kMount},
      // Asked for in the middle of a line that is not complete or right.
      {"mount --server h --drive Q --help", Command::kMount},
      {"connect --bogus -h", Command::kConnect},
      {"unmount --drive=X --help", Command::kUnmount},
      {"pending --help", Command::kPending},
      {"discard -h", Command::kDiscard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CliOptions options;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(Split(c.line), &options, &error)) << error;
    EXPECT_EQ(options.command, Command::kHelp);
    EXPECT_EQ(options.helpTopic, c.topic);
  }
  CliOptions options;
  std::string error;
  // A one-element vector, since no other word may follow --version.
  ASSERT_TRUE(ParseCommandLine({"--version"}, &options, &error)) << error;
  EXPECT_EQ(options.command, Command::kVersion);
}

TEST(CliOptionsTest, RefusedCommandLines) {
  // "" splits to no words and fails as a missing command. "--drive" at the end fails for a missing
  // value, and "forget h --tls off" fails for having more than one word after forget.
  const char* lines[] = {
      "",
      "mout --drive X",
      "mount --server h --user u",                         // no drive
      "mount --server h --drive X",                        // no user
      "mount --user u --drive X",                          // no server
      "mount --server h --user u --drive X --password s",  // never a flag
      "mount --server h:0 --user u --drive X",
      "mount --server h:70000 --user u --drive X",
      "mount --server h:21x --user u --drive X",
      "mount --server :21 --user u --drive X",
      "mount --server h --user u --drive C",  // letters D..Z only
      "mount --server h --user u --drive XY",
      "mount --server h --user u --drive X --charset latin1",
      "mount --server h --user u --drive",
      "unmount --drive X --server h",  // mount's options only with mount
      "mount --server h --user u --drive X --password=s",
      "mount --server= --user u --drive X",
      "mount --server h --user u --drive=",
      "mount --server h --user u --drive X stray",
      "mount --server h --user u --drive X --bogus=1",
      "--version extra",
      "help nosuch",
      "help mount connect",
      "mount --server h --user u --drive X --tls=yes",
      "mount --server h --user u --drive X --tls",
      "mount --server h --user u --drive X --accept-new-certificate=1",
      "mount --server h --user u --drive X --background-uploads=yes",
      "unmount --drive X --background-uploads",
      "unmount --drive X --tls off",
      "forget",
      "forget h:0",
      "forget h --tls off",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    CliOptions options;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(Split(line), &options, &error));
    // A refusal must also leave a reason.
    EXPECT_FALSE(error.empty());
  }
}

TEST(CliOptionsTest, ConnectCommandLines) {
  CliOptions options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      Split("connect --host nas1 --user kim --drive x --auto-start --config "
            "/c.ini --cache /d --mount-root /m --password-file /p"),
      &options, &error))
      << error;
  EXPECT_EQ(options.command, Command::kConnect);
  EXPECT_EQ(options.host, "nas1");
  EXPECT_EQ(options.user, "kim");
  EXPECT_EQ(options.driveLetter, 'X');
  EXPECT_TRUE(options.autoStart);
  EXPECT_EQ(options.configPath, "/c.ini");
  EXPECT_EQ(options.cacheFolder, "/d");
  EXPECT_EQ(options.mountRoot, "/m");
  EXPECT_EQ(options.passwordFile, "/p");
  // An empty label or user is the connect step's to refuse, with its
  // message.
  ASSERT_TRUE(
      ParseCommandLine({"connect", "--host", "", "--user", "", "--drive", "X"},
                       &options, &error))
      << error;
  // False again although the first call set it, because ParseCommandLine resets the options.
  EXPECT_FALSE(options.autoStart);
  ASSERT_TRUE(ParseCommandLine(
      Split("connect --host=nas1 --user=kim --drive=x --config=/c.ini"),
      &options, &error))
      << error;
  EXPECT_EQ(options.host, "nas1");
  EXPECT_EQ(options.configPath, "/c.ini");

  // Options of the other command are refused as unknown: --server for connect, --auto-start and
  // --config for mount.
  const char* refused[] = {
      "connect --host nas1 --drive X",                        // no user
      "connect --user kim --drive X",                         // no host
      "connect --host nas1 --user kim",                       // no drive
      "connect --host nas1 --user kim --drive X --server h",  // mount's
      "mount --server h --user u --drive X --auto-start",     // connect's
      "mount --server h --user u --drive X --config /c",
      "connect --host nas1 --user kim --drive X --auto-start=yes",
  };
  for (const char* line : refused) {
    SCOPED_TRACE(line);
    // The same options object is reused; each call starts from a reset, so earlier successes
    // cannot make these pass.
    EXPECT_FALSE(ParseCommandLine(Split(line), &options, &error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace tessory::cli
