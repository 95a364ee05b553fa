// tessory-cli's answers about itself, from the program as a user runs it.
#include <string>
#include <vector>

#include "app/cli_test_support.h"
#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

TEST(CliTest, EveryCommandExplainsItselfAndTheUsageNamesThemAll) {
  testing::TempDir dir("cli-help");
  const char* commands[] = {"mount", "connect", "unmount", "pending",
                            "discard"};
  std::string out, err;
  ASSERT_EQ(RunCliToEnd({"--help"}, {}, dir.path(), &out, &err), 0) << err;
  const std::string usage = out;
  for (const std::string command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(usage.find("tessory-cli " + command), std::string::npos);
    // What a command's --help prints is that command's usage, on the
    // standard output, and it ends with 0.
    ASSERT_EQ(RunCliToEnd({command, "--help"}, {}, dir.path(), &out, &err), 0)
        << err;
    EXPECT_EQ(out.rfind("usage:\n  tessory-cli " + command, 0), 0u) << out;
    EXPECT_NE(out, usage);
    EXPECT_EQ(err, "");
    std::string helpOut;
    ASSERT_EQ(RunCliToEnd({"help", command}, {}, dir.path(), &helpOut, &err),
              0);
    EXPECT_EQ(helpOut, out);
  }

  ASSERT_EQ(RunCliToEnd({"--version"}, {}, dir.path(), &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("tessory-cli ", 0), 0u) << out;
}

// A line it does not accept: 2, the reason on one line, and where to look on
// the next; not the usage, which would push the reason off the screen.
TEST(CliTest, AnUnacceptedLineSaysWhyAndWhereToLook) {
  testing::TempDir dir("cli-usage-error");
  struct Case {
    std::vector<std::string> arguments;
    const char* reason;
    const char* hint;
  };
  const Case cases[] = {
      {{"unmount", "--drive=C"}, "--drive", "tessory-cli unmount --help"},
      {{"mount", "--drive", "X"}, "--server", "tessory-cli mount --help"},
      {{"discard"}, "path", "tessory-cli discard --help"},
      {{}, "command", "tessory-cli --help"},
      {{"frobnicate"}, "frobnicate", "tessory-cli --help"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint);
    std::string out, err;
    EXPECT_EQ(RunCliToEnd(c.arguments, {}, dir.path(), &out, &err), 2);
    EXPECT_EQ(out, "");
    const size_t newline = err.find('\n');
    ASSERT_NE(newline, std::string::npos) << err;
    EXPECT_EQ(err.rfind("tessory-cli: ", 0), 0u) << err;
    EXPECT_NE(err.substr(0, newline).find(c.reason), std::string::npos) << err;
    EXPECT_EQ(err.substr(newline + 1), "see: " + std::string(c.hint) + "\n");
  }
}

}  // namespace
}  // namespace tessory::cli
