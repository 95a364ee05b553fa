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

  // A line it does not accept: 2, the reason, and the command's usage.
  EXPECT_EQ(RunCliToEnd({"unmount", "--drive=C"}, {}, dir.path(), &out, &err),
            2);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("--drive"), std::string::npos) << err;
  EXPECT_NE(err.find("usage:\n  tessory-cli unmount"), std::string::npos)
      << err;
  EXPECT_EQ(RunCliToEnd({}, {}, dir.path(), &out, &err), 2);
  EXPECT_NE(err.find(usage), std::string::npos) << err;
}

}  // namespace
}  // namespace tessory::cli
