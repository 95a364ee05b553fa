// A file deleted while a program keeps it open (the temporary-file habit):
// the name is gone at once, the descriptor goes on reading and writing
// until it is closed (fstat included), and its close succeeds without
// sending anything. A file the NAS held keeps all its bytes readable,
// those never read before the delete too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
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
  struct stat byHandle {};
  ASSERT_EQ(fstat(fd, &byHandle), 0) << strerror(errno);
  EXPECT_EQ(byHandle.st_size, static_cast<off_t>(first.size() + more.size()));
  std::string back(first.size() + more.size(), '\0');
  EXPECT_EQ(pread(fd, back.data(), back.size(), 0),
            static_cast<ssize_t>(back.size()));
  EXPECT_EQ(back, first + more);
  EXPECT_EQ(close(fd), 0);
  // Nothing of it reaches the NAS, now or at the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(server_->Exists("scratch.tmp"));
}

// A patterned content whose every piece tells where it came from.
std::string Patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  }
  return bytes;
}

// A file of the NAS opened, closed and opened again (so that its first
// bytes were read before), then deleted while the second descriptor stays
// open: fstat and reads of any range answer as before the delete.
TEST_F(DeletedOpenFileTest, ANasFileStaysWholeForItsOpenDescriptor) {
  const std::string content = Patterned(300 * 1024);
  struct {
    const char* name;
    int flags;
    bool writes;  // a few bytes written at 10 before the delete
  } const cases[] = {
      {"read-only.bin", O_RDONLY, false},
      {"read-write.bin", O_RDWR, true},
  };
  for (const auto& c : cases) {
    server_->PutFile(c.name, content);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = OnDrive(c.name);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char head[16];
    ASSERT_EQ(read(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));
    ASSERT_EQ(close(fd), 0);

    fd = open(path.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pread(fd, head, sizeof head, 0),
              static_cast<ssize_t>(sizeof head));
    std::string expected = content;
    if (c.writes) {
      ASSERT_EQ(pwrite(fd, "WRITTEN", 7, 10), 7);
      expected.replace(10, 7, "WRITTEN");
    }
    ASSERT_EQ(unlink(path.c_str()), 0);
    struct stat byName {};
    EXPECT_NE(stat(path.c_str(), &byName), 0);
    EXPECT_FALSE(server_->Exists(c.name));

    struct stat byHandle {};
    ASSERT_EQ(fstat(fd, &byHandle), 0) << strerror(errno);
    EXPECT_EQ(byHandle.st_size, static_cast<off_t>(content.size()));
    // A range far from what was read, then the whole file.
    std::string piece(4096, '\0');
    ASSERT_EQ(pread(fd, piece.data(), piece.size(), 200 * 1024),
              static_cast<ssize_t>(piece.size()))
        << strerror(errno);
    EXPECT_EQ(piece, content.substr(200 * 1024, piece.size()));
    std::string all(content.size(), '\0');
    ASSERT_EQ(pread(fd, all.data(), all.size(), 0),
              static_cast<ssize_t>(all.size()));
    EXPECT_TRUE(all == expected);
    EXPECT_EQ(close(fd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(server_->Exists(c.name));
  }
}

// A file replaced by a rename while a descriptor is open on it (an
// editor's save over a file another program reads): the name shows the new
// content, the descriptor keeps the old one whole, fstat included.
TEST_F(DeletedOpenFileTest, AFileRenamedOverKeepsItsOpenDescriptorWhole) {
  const std::string old = Patterned(200 * 1024);
  server_->PutFile("target.txt", old);
  server_->PutFile("incoming.txt", "the new content");
  const std::string target = OnDrive("target.txt");
  const int fd = open(target.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char head[8];
  ASSERT_EQ(read(fd, head, sizeof head), static_cast<ssize_t>(sizeof head));

  ASSERT_EQ(rename(OnDrive("incoming.txt").c_str(), target.c_str()), 0)
      << strerror(errno);
  EXPECT_EQ(testing::ReadFileBytes(target), "the new content");
  EXPECT_EQ(server_->ReadFile("target.txt"), "the new content");

  struct stat byHandle {};
  ASSERT_EQ(fstat(fd, &byHandle), 0) << strerror(errno);
  EXPECT_EQ(byHandle.st_size, static_cast<off_t>(old.size()));
  std::string all(old.size(), '\0');
  ASSERT_EQ(pread(fd, all.data(), all.size(), 0),
            static_cast<ssize_t>(all.size()));
  EXPECT_TRUE(all == old);
  EXPECT_EQ(close(fd), 0);
  // Nothing of the hidden name libfuse used reaches the NAS or the folder.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::ReadFileBytes(target), "the new content");
  for (const auto& entry : std::filesystem::directory_iterator(drive_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".fuse_hidden", 0),
              std::string::npos);
  }
  for (const std::string& name : server_->ListFolder("")) {
    EXPECT_EQ(name.rfind(".fuse_hidden", 0), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tessory
