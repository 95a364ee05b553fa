// Bytes read from the NAS are kept on disk and served again without the
// network, and never once the NAS copy changed: through a real mount, with
// the server's log of transfers (RETR) and its disk as the judges.
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/engine.h"
#include "fs/nas/read_fill.h"
#include "fs/nas/read_stream.h"
#include "fs/read/disk_cache.h"

namespace tessory {
namespace {

namespace stdfs = std::filesystem;

class ReadDiskCacheMountTest : public MountedDriveTest {
 protected:
  void TearDown() override {
    MountedDriveTest::TearDown();
    Session().readCacheBytes = uint64_t{1024} << 20;
    SetFillStartCostForTesting(kFillStartCost);
  }
  // The whole file as a reader of the drive sees it.
  std::string ReadAll(const std::string& relative) const {
    return testing::ReadFileBytes(OnDrive(relative));
  }
  // `count` bytes at each offset, through one open of the file.
  std::vector<std::string> ReadAt(const std::string& relative,
                                  const std::vector<int64_t>& offsets,
                                  size_t count) const {
    std::ifstream file(OnDrive(relative), std::ios::binary);
    std::vector<std::string> pieces;
    for (int64_t offset : offsets) {
      std::string piece(count, '\0');
      file.seekg(offset);
      file.read(piece.data(), static_cast<std::streamsize>(count));
      piece.resize(static_cast<size_t>(file.gcount()));
      file.clear();
      pieces.push_back(piece);
    }
    return pieces;
  }
  // The drive lists the folder again (as `ls` does).
  void Relist(const std::string& folder = "") const {
    ASSERT_EQ(Sh("ls -l " + Quote(OnDrive(folder)) + " >/dev/null"), 0);
  }
  // The server's file takes `bytes` and the time `like` has.
  void ReplaceKeepingTime(const std::string& relative, const std::string& bytes,
                          const std::string& like) const {
    const auto time = stdfs::last_write_time(server_->DiskPath(like));
    server_->PutFile(relative, bytes);
    stdfs::last_write_time(server_->DiskPath(relative), time);
  }
  // The drive again, with that bound, as a connect applies the setting.
  void Reconnect(uint64_t readCacheBytes) {
    Unmount();
    Session().readCacheBytes = readCacheBytes;
    ResetForConnection();
    WipeCacheFolder(true);
    ASSERT_TRUE(Mount());
  }
  std::string ReadFolder() const {
    return Utf16ToUtf8(ReadCacheFolderOf(Session().cacheFolder));
  }
  // Files in the read cache's folder besides its marker.
  int FilesInReadFolder() const {
    int count = 0;
    for (const auto& entry : stdfs::directory_iterator(ReadFolder())) {
      count += entry.path().filename() != ".tessory-reads" ? 1 : 0;
    }
    return count;
  }
};

TEST_F(ReadDiskCacheMountTest, AFileReadOnceIsReadAgainWithoutTheNetwork) {
  const std::string bytes = testing::PatternBytes(3 * 1024 * 1024 + 4321, 1);
  server_->PutFile("big.bin", bytes);
  ASSERT_TRUE(ReadAll("big.bin") == bytes);
  const int transfers = Commands("RETR");
  EXPECT_GE(transfers, 1);

  // Again whole, then at random places (reopened: the kernel's pages go at
  // every open), with what the streams hold in memory gone.
  EndAllReadStreams();
  EXPECT_TRUE(ReadAll("big.bin") == bytes);
  std::vector<int64_t> offsets;
  for (int i = 0; i < 40; ++i) {
    offsets.push_back(
        static_cast<int64_t>((i * 2654435761u) % (bytes.size() - 100)));
  }
  offsets.push_back(static_cast<int64_t>(bytes.size()) - 4096);
  const std::vector<std::string> pieces = ReadAt("big.bin", offsets, 4096);
  for (size_t i = 0; i < offsets.size(); ++i) {
    EXPECT_TRUE(pieces[i] == bytes.substr(offsets[i], 4096)) << offsets[i];
  }
  EXPECT_EQ(Commands("RETR"), transfers);
}

TEST_F(ReadDiskCacheMountTest,
       AFileReadAtRandomPlacesIsFetchedWholeAndWritesShow) {
  constexpr size_t kSize = 6 * 1024 * 1024 + 999;
  const std::string bytes = testing::PatternBytes(kSize, 2);
  server_->PutFile("r.bin", bytes);
  Relist();
  // Places far apart: each starts a transfer of its own, and the file is
  // then fetched whole in the background (however cheaply the transfers
  // start on loopback).
  SetFillStartCostForTesting(std::chrono::milliseconds(0));
  const std::vector<int64_t> places = {5000000, 1500000, 3500000, 200};
  const std::vector<std::string> pieces = ReadAt("r.bin", places, 4096);
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_TRUE(pieces[i] == bytes.substr(places[i], 4096)) << places[i];
  }
  ASSERT_TRUE(Soon([] { return ReadDisk().BytesKept() == kSize; }));
  EndAllReadStreams();
  const int transfers = Commands("RETR");
  EXPECT_TRUE(ReadAll("r.bin") == bytes);
  EXPECT_EQ(Commands("RETR"), transfers);

  // A write through the drive is what later reads see, on the drive and on
  // the NAS.
  ASSERT_EQ(Sh("printf WRITTEN | dd of=" + Quote(OnDrive("r.bin")) +
               " bs=1 seek=3000000 conv=notrunc status=none"),
            0);
  std::string changed = bytes;
  changed.replace(3000000, 7, "WRITTEN");
  EXPECT_TRUE(ReadAt("r.bin", {2999000}, 4096)[0] ==
              changed.substr(2999000, 4096));
  EXPECT_TRUE(ReadAll("r.bin") == changed);
  EXPECT_TRUE(server_->ReadFile("r.bin") == changed);
}

TEST_F(ReadDiskCacheMountTest, ACopyChangedOnTheNasIsNotServedFromDisk) {
  struct Case {
    const char* what;
    // Changes the server's "f.bin" (read before) and answers its new bytes.
    std::function<std::string()> change;
  };
  const Case cases[] = {
      {"another size",
       [this] {
         const std::string bytes = testing::PatternBytes(300001, 12);
         server_->PutFile("f.bin", bytes);
         return bytes;
       }},
      {"the same size at another time",
       [this] {
         const std::string bytes = testing::PatternBytes(300000, 13);
         server_->PutFile("f.bin", bytes);
         stdfs::last_write_time(server_->DiskPath("f.bin"),
                                stdfs::file_time_type::clock::now() -
                                    std::chrono::hours(24 * 400));
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old = testing::PatternBytes(300000, 11);
    server_->PutFile("f.bin", old);
    Relist();
    ASSERT_TRUE(ReadAll("f.bin") == old);
    const std::string now = c.change();
    Relist();
    EXPECT_TRUE(ReadAll("f.bin") == now);
  }
}

// Each change made through the drive leaves the NAS a file of the same size
// and listed time as the one read before, so only the drive's own record of
// the change keeps the old bytes from being served.
TEST_F(ReadDiskCacheMountTest, ChangesThroughTheDriveDropTheBytesKept) {
  constexpr size_t kSize = 200000;
  struct Case {
    const char* what;
    std::string read;  // read before, then checked after
    bool reopens;      // the drive shows the name again after the change
    std::function<void()> change;
  };
  const std::string patch = Local("patch", "patched bytes");
  const Case cases[] = {
      {"a write", "w.bin", true,
       [&] {
         ASSERT_EQ(
             Sh("dd if=" + Quote(patch) + " of=" + Quote(OnDrive("w.bin")) +
                " bs=1 seek=5000 conv=notrunc status=none"),
             0);
         // The listing keeps showing the old time: as if the write had
         // been within the minute the listing tells.
         ReplaceKeepingTime("w.bin", server_->ReadFile("w.bin"), "same-time");
       }},
      {"a rename over it", "r.bin", true,
       [&] {
         ReplaceKeepingTime("other.bin", testing::PatternBytes(kSize, 22),
                            "same-time");
         Relist();
         ASSERT_EQ(Sh("mv " + Quote(OnDrive("other.bin")) + " " +
                      Quote(OnDrive("r.bin"))),
                   0);
       }},
      {"a delete, then a new file of that name", "d.bin", false,
       [&] {
         ASSERT_EQ(Sh("rm " + Quote(OnDrive("d.bin"))), 0);
         ReplaceKeepingTime("d.bin", testing::PatternBytes(kSize, 23),
                            "same-time");
       }},
      {"a truncation, then the old size again", "t.bin", true,
       [&] {
         ASSERT_EQ(Sh("truncate -s 1000 " + Quote(OnDrive("t.bin"))), 0);
         ASSERT_TRUE(
             Soon([&] { return server_->ReadFile("t.bin").size() == 1000; }));
         ReplaceKeepingTime("t.bin", testing::PatternBytes(kSize, 24),
                            "same-time");
       }},
      {"a folder's rename, then a new folder of that name", "dir/x.bin", false,
       [&] {
         ASSERT_EQ(
             Sh("mv " + Quote(OnDrive("dir")) + " " + Quote(OnDrive("moved"))),
             0);
         stdfs::create_directories(server_->DiskPath("dir"));
         ReplaceKeepingTime("dir/x.bin", testing::PatternBytes(kSize, 25),
                            "same-time");
       }},
  };
  server_->PutFile("same-time", "");
  stdfs::create_directories(server_->DiskPath("dir"));
  for (const Case& c : cases) {
    ReplaceKeepingTime(c.read, testing::PatternBytes(kSize, 21), "same-time");
  }
  Relist();
  Relist("dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ReadAll(c.read) == server_->ReadFile(c.read));
    const size_t kept = ReadDisk().FilesKept();
    c.change();
    EXPECT_EQ(ReadDisk().FilesKept(), kept - 1);
    Relist();
    // A name the drive deleted or moved away is not shown again before the
    // next connect; what it shows of the others is the NAS's.
    if (c.reopens) {
      EXPECT_TRUE(ReadAll(c.read) == server_->ReadFile(c.read));
    }
  }
}

TEST_F(ReadDiskCacheMountTest, TheBoundOnDiskHolds) {
  Reconnect(3 << 20);
  constexpr size_t kSize = 1 << 20;
  for (int i = 0; i < 5; ++i) {
    server_->PutFile("f" + std::to_string(i), testing::PatternBytes(kSize, i));
  }
  Relist();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(ReadAll("f" + std::to_string(i)) ==
                testing::PatternBytes(kSize, i));
    EXPECT_LE(ReadDisk().BytesKept(), uint64_t{3} << 20);
    uint64_t onDisk = 0;
    for (const auto& entry : stdfs::directory_iterator(ReadFolder())) {
      onDisk += stdfs::file_size(entry);
    }
    EXPECT_LE(onDisk, uint64_t{3} << 20);
  }
  EXPECT_EQ(FilesInReadFolder(), 3);
  // The last three come from disk, the first two from the NAS again.
  EndAllReadStreams();
  int transfers = Commands("RETR");
  for (int i = 4; i >= 2; --i) {
    EXPECT_TRUE(ReadAll("f" + std::to_string(i)) ==
                testing::PatternBytes(kSize, i));
  }
  EXPECT_EQ(Commands("RETR"), transfers);
  EXPECT_TRUE(ReadAll("f0") == testing::PatternBytes(kSize, 0));
  EXPECT_GT(Commands("RETR"), transfers);

  // 0 keeps nothing on disk.
  Reconnect(0);
  transfers = Commands("RETR");
  EXPECT_TRUE(ReadAll("f1") == testing::PatternBytes(kSize, 1));
  EndAllReadStreams();
  EXPECT_TRUE(ReadAll("f1") == testing::PatternBytes(kSize, 1));
  EXPECT_EQ(Commands("RETR"), transfers + 2);
  EXPECT_EQ(FilesInReadFolder(), 0);
}

TEST_F(ReadDiskCacheMountTest, UnmountAndConnectEmptyTheFolder) {
  const std::string bytes = testing::PatternBytes(500000, 3);
  server_->PutFile("a.bin", bytes);
  ASSERT_TRUE(ReadAll("a.bin") == bytes);
  EXPECT_EQ(FilesInReadFolder(), 1);
  Unmount();
  EXPECT_EQ(FilesInReadFolder(), 0);

  // What a run that died left: gone at the next connect, never served.
  for (const char* name : {"1", "2", "leftover"}) {
    testing::WriteFileBytes(ReadFolder() + "/" + name,
                            testing::PatternBytes(500000, 9));
  }
  ResetForConnection();
  WipeCacheFolder(true);
  EXPECT_EQ(FilesInReadFolder(), 0);
  ASSERT_TRUE(Mount());
  EXPECT_TRUE(ReadAll("a.bin") == bytes);
  EXPECT_TRUE(ReadAll("a.bin") == bytes);
}

}  // namespace
}  // namespace tessory
