// A file deleted while a program keeps it open (the temporary-file habit):
// the name is gone at once, the descriptor goes on reading and writing
// until it is closed, and its close succeeds without sending anything.
// (fstat of it is answered by libfuse itself, which knows the node by name
// only: ESTALE.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

using DeletedOpenFileTest = MountedDriveTest;

TEST_F(DeletedOpenFileTest, ADescriptorOutlivesItsDeletedName) {
  const std::string path = OnDrive("scratch.tmp");
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string first = "written before the name went";
  ASSERT_EQ(write(fd, first.data(), first.size()),
            static_cast<ssize_t>(first.size()));

  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  struct stat byName {};
  EXPECT_NE(stat(path.c_str(), &byName), 0);
  EXPECT_FALSE(server_->Exists("scratch.tmp"));

  const std::string more = " and after";
  EXPECT_EQ(write(fd, more.data(), more.size()),
            static_cast<ssize_t>(more.size()));
  std::string back(first.size() + more.size(), '\0');
  EXPECT_EQ(pread(fd, back.data(), back.size(), 0),
            static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, first + more);
  EXPECT_EQ(close(fd), 0);
  // Nothing of it reaches the NAS, now or at the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(server_->Exists("scratch.tmp"));
}

}  // namespace
}  // namespace tessory
