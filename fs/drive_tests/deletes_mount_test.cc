// Deletes through a real mount either happen or fail with an error: a
// file's mode never keeps its name from going (as on every Linux file
// system, the folder decides), and a delete the NAS refuses is no success.
#include <filesystem>
#include <string>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

using DeletesTest = MountedDriveTest;

TEST_F(DeletesTest, AFileWithoutWriteBitsIsDeleted) {
  const char* const modes[] = {"444", "400", "555", "000"};
  for (const char* mode : modes) {
    server_->PutFile(std::string("ro") + mode + ".txt", "read-only content");
  }
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    const std::string name = std::string("ro") + mode + ".txt";
    ASSERT_EQ(Sh("chmod " + std::string(mode) + " " + Quote(OnDrive(name))), 0);
    EXPECT_EQ(Sh("rm -f " + Quote(OnDrive(name))), 0);
    EXPECT_FALSE(server_->Exists(name));
    EXPECT_FALSE(std::filesystem::exists(OnDrive(name)));
  }
}

TEST_F(DeletesTest, ADeleteTheNasRefusesFails) {
  server_->PutFolder("kept");
  server_->PutFile("kept/a.txt", "a");
  server_->MakeReadOnly("kept");
  EXPECT_NE(Sh("rm -f " + Quote(OnDrive("kept/a.txt")) + " 2>/dev/null"), 0);
  EXPECT_EQ(server_->ReadFile("kept/a.txt"), "a");
  EXPECT_TRUE(std::filesystem::exists(OnDrive("kept/a.txt")));
}

}  // namespace
}  // namespace tessory
