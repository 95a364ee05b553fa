// The NAS unreachable while the drive is mounted: what the drive has not
// learnt from it is a failure (EIO) for the program, never "no such file".
#include <string>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

using UnreachableNasTest = MountedDriveTest;

TEST_F(UnreachableNasTest, ANameNotYetLookedUpIsAnErrorNotAbsent) {
  server_->PutFolder("sub/deeper");
  server_->PutFile("sub/deeper/a.txt", "a");
  server_->Stop();
  for (const char* command :
       {"cat \"$D/sub/deeper/a.txt\"", "ls \"$D/sub/deeper\"",
        "stat \"$D/sub/deeper/a.txt\""}) {
    SCOPED_TRACE(command);
    const std::string errors = dir_.Sub("errors.txt");
    EXPECT_NE(Sh("D=" + Quote(drive_) + "; " + command + " >/dev/null 2>" +
                 Quote(errors)),
              0);
    const std::string said = testing::ReadFileBytes(errors);
    EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
    EXPECT_EQ(said.find("No such file"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace tessory
