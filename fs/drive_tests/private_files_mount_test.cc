// What the drive keeps on the local disk holds the user's data: the cache
// folder's copies and the kept uploads are made for the user alone, also
// under a umask that lets others read.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/session/paths.h"

namespace tessory {
namespace {

// Every file below `root` has mode 0600 and every folder 0700; returns the
// first that does not, or "".
std::string FirstNotPrivate(const std::string& root) {
  namespace stdfs = std::filesystem;
  for (const auto& entry : stdfs::recursive_directory_iterator(root)) {
    struct stat info;
    if (lstat(entry.path().c_str(), &info) != 0) return entry.path();
    const mode_t wanted = S_ISDIR(info.st_mode) ? 0700 : 0600;
    if ((info.st_mode & 07777) != wanted) return entry.path();
  }
  return "";
}

TEST_F(MountedDriveTest, TheCacheAndTheKeptUploadsAreForTheUserAlone) {
  const mode_t saved = umask(022);
  server_->PutFolder("ro");
  server_->PutFile("ro/b.txt", "old");
  server_->MakeReadOnly("ro/b.txt");
  server_->MakeReadOnly("ro");
  ASSERT_EQ(Sh("mkdir " + Quote(OnDrive("made")) + " && printf 'mine' > " +
               Quote(OnDrive("made/a.txt"))),
            0);
  EXPECT_TRUE(ServerHasSoon("made/a.txt", "mine"));
  // Refused by the NAS: kept.
  ASSERT_EQ(Sh("printf 'kept' > " + Quote(OnDrive("ro/b.txt"))), 0);
  EXPECT_TRUE(Soon([] { return !ListPending().empty(); }));
  EXPECT_TRUE(std::filesystem::exists(CacheFile("/made/a.txt")));
  EXPECT_EQ(FirstNotPrivate(dir_.Sub("cache")), "");
  EXPECT_EQ(FirstNotPrivate(Utf16ToUtf8(PendingFolder())), "");
  umask(saved);
}

}  // namespace
}  // namespace tessory
