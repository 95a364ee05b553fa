// Content kept after a failed upload reaches the NAS while the drive stays
// mounted, once the NAS takes it again: nobody has to unmount or write the
// file again for it.
#include <filesystem>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/upload/pending_uploads.h"

namespace tessory {
namespace {

using KeptResendTest = MountedDriveTest;

TEST_F(KeptResendTest, KeptContentGoesOnceTheNasTakesItAgain) {
  server_->PutFolder("ro");
  server_->PutFile("ro/new.txt", "old");
  server_->MakeReadOnly("ro/new.txt");
  server_->MakeReadOnly("ro");
  const std::string source = Local("new.txt", "kept, then sent");
  EXPECT_NE(Sh("cp " + Quote(source) + " " + Quote(OnDrive("ro/new.txt")) +
               " 2>/dev/null"),
            0);
  ASSERT_TRUE(KeptAs(u"/ro/new.txt", "kept, then sent"));
  StartResendingKept();  // as the front ends do once the drive is mounted
  for (const char* name : {"ro", "ro/new.txt"}) {
    std::filesystem::permissions(server_->DiskPath(name),
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
  }
  EXPECT_TRUE(ServerHasSoon("ro/new.txt", "kept, then sent", 30000));
  PendingEntry entry;
  EXPECT_TRUE(Soon([&] { return !FindPending(u"/ro/new.txt", &entry); }));
  StopResendingKept();
}

}  // namespace
}  // namespace tessory
