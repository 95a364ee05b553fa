// IsExplorerProcess and IsNewerWindows.
#include <gtest/gtest.h>

#include "fs/open_file_table.h"
#include "platform/win32/system.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

TEST(ProcessChecksTest, ExplorerIsKnownByItsImageName) {
  testing::TempDir images("images");
  // Each child runs /bin/sleep under the given image name, so only that name decides the answer.
  testing::NamedChildProcess explorer("/bin/sleep", images.path(),
                                      "explorer.exe", "60");
  testing::NamedChildProcess capitals("/bin/sleep", images.path(),
                                      "EXPLORER.EXE", "60");
  // A name that merely starts with explorer.exe must not count, because the whole last component
  // is compared.
  testing::NamedChildProcess other("/bin/sleep", images.path(),
                                   "explorer.exe.bak", "60");
  ASSERT_NE(explorer.pid(), 0u);
  ASSERT_NE(capitals.pid(), 0u);
  ASSERT_NE(other.pid(), 0u);
  EXPECT_TRUE(IsExplorerProcess(explorer.pid()));
  EXPECT_TRUE(IsExplorerProcess(capitals.pid()));
  EXPECT_FALSE(IsExplorerProcess(other.pid()));
  EXPECT_FALSE(IsExplorerProcess(testing::CurrentProcessId()));
  // Pid 0 and a pid no process can have: when no process can be opened or named, the answer is
  // false.
  EXPECT_FALSE(IsExplorerProcess(0));
  EXPECT_FALSE(IsExplorerProcess(4194305));  // above any Linux pid
}

TEST(ProcessChecksTest, NewerWindowsTestsMajorAndMinorEachAlone) {
  struct Case {
    DWORD major, minor;
    bool newer;
  };
  const Case cases[] = {{6, 2, true},  {6, 3, true},   {7, 2, true},
                        {6, 1, false}, {10, 0, false}, {5, 2, false}};
  for (const Case& c : cases) {
    // Sets the version that GetVersionExW reports. 10.0 fails because minor 0 is below 2, even
    // though major 10 passes.
    SetReportedWindowsVersion(c.major, c.minor);
    EXPECT_EQ(IsNewerWindows(), c.newer) << c.major << "." << c.minor;
  }
  // Restores 6.2 so that later tests see a newer Windows.
  SetReportedWindowsVersion(6, 2);
}

}  // namespace
}  // namespace tessory
