/*
 * Runs the drive's read callback against each FTP server kind in testing::kAllFtpServerKinds,
 * through DriveTest's Open, Read and Close helpers. SetUp puts a large file, an image-named file,
 * an empty file and a folder on the server, and keeps their bytes so that reads can be checked
 * exactly. The cases cover reads cut at the file's end, the backward window fetched for images
 * read downwards, bytes written through the drive merged with NAS bytes, an empty NAS file served
 * from its cache copy, and reads that must fail.
 */
#include "fs/nas/nas_read.h"
#include "fs/read/chunk_cache.h"
#include "fs/table/open_file_table.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

constexpr DWORD kRead = GENERIC_READ | FILE_READ_DATA;
constexpr int64_t kBigSize = 3000000;
constexpr int64_t kImageSize = 5200000;

// The read road on each kind of server NAS boxes ship.
class ReadFileTest
    : public DriveTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }

  void SetUp() override {
    DriveTest::SetUp();
    big_ = testing::PatternBytes(kBigSize, 7);
    image_ = testing::PatternBytes(kImageSize, 8);
    server_->PutFile("big.bin", big_);
    server_->PutFile("photo.jpg", image_);
    server_->PutFile("empty.txt", "");
    server_->PutFolder("folder");
  }

  // A chunk of exactly [offset, offset + length) is held: the range hits and
  // the range grown by one byte on either side misses.
  static bool HoldsChunk(const std::u16string& path, int64_t offset,
                         uint32_t length, int64_t size) {
    std::string bytes(length + 1, '\0');
    uint32_t count = 0;
    ReadChunkCache& chunks = ReadChunks();
    // The exact range must hit. Grown by one byte at the end, or by one byte at the start, it must
    // miss, so the chunk neither reaches past offset + length nor starts before offset. At offset
    // 0 nothing lies before, so that check is skipped.
    return chunks.Lookup(path, offset, length, size, bytes.data(), &count) &&
           !chunks.Lookup(path, offset, length + 1, 0, bytes.data(), &count) &&
           (offset == 0 || !chunks.Lookup(path, offset - 1, length + 1, 0,
                                          bytes.data(), &count));
  }

  std::string big_;
  std::string image_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, ReadFileTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(ReadFileTest, ReadsAtAndAroundTheEnd) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  struct Case {
    int64_t offset;
    uint32_t count;
    int result;
    size_t delivered;
  };
  // Traced through ReadOnce: at kBigSize - 10 the count is cut to length - offset = 10. At
  // kBigSize the offset equals the length, which gives no bytes and result 0. At kBigSize + 1 the
  // offset is past the length, and the result is -1.
  const Case cases[] = {
      {kBigSize - 10, 100, 0, 10},  // cut at the end of the file
      {kBigSize, 100, 0, 0},        // at the end: nothing, and no error
      {kBigSize + 1, 100, -1, 0},   // past the end
      {kBigSize - kTransferBlockSize - 1, kTransferBlockSize + 1, 0,
       kTransferBlockSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    int result = 99;
    std::string bytes = Read(u"\\big.bin", &info, c.offset, c.count, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(bytes.size(), c.delivered);
    if (c.delivered > 0) {
      EXPECT_EQ(bytes, big_.substr(c.offset, c.delivered));
    }
  }
  Close(u"\\big.bin", &info);
}

TEST_P(ReadFileTest, ImageReadBackwardsFetchesWindowsEndingAtTheRead) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\photo.jpg", kRead, OPEN_EXISTING, &info), 0);
  // Twelve one-byte reads, each after the first below the one before, make the read hint report
  // the image as read backward.
  int result = -1;
  // The first read and then eleven reads each below the one before.
  for (int64_t offset : {100, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4}) {
    EXPECT_EQ(Read(u"\\photo.jpg", &info, offset, 1, &result),
              image_.substr(offset, 1));
  }
  struct Case {
    int64_t offset;
    int64_t restart;
    uint32_t window;
  };
  for (const Case& c :
       {Case{5000000, 3976000, 1089536}, Case{500000, 0, 565536}}) {
    SCOPED_TRACE(c.offset);
    ReadChunks().ClearAll();
    EXPECT_EQ(Read(u"\\photo.jpg", &info, c.offset, 65536, &result),
              image_.substr(c.offset, 65536));
    EXPECT_TRUE(HoldsChunk(u"/photo.jpg", c.restart, c.window, kImageSize));
    EXPECT_EQ(ReadChunks().TotalStored(), c.window);
  }
  Close(u"\\photo.jpg", &info);
}

TEST_P(ReadFileTest, FileReadForwardsIsNeverReadBackwards) {
  // A name that is not an image's stays forwards, however it is read.
  server_->PutFile("photo.jpg.txt", image_);
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\photo.jpg.txt", kRead, OPEN_EXISTING, &info), 0);
  int result = -1;
  for (int64_t offset : {100, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4}) {
    Read(u"\\photo.jpg.txt", &info, offset, 1, &result);
  }
  // Clearing the chunks sends the next read to the server, so its commands show which window it
  // fetched.
  ReadChunks().ClearAll();
  EXPECT_EQ(Read(u"\\photo.jpg.txt", &info, 5000000, 65536, &result),
            image_.substr(5000000, 65536));
  // No backward window ending at the read was fetched (vsftpd logs it).
  EXPECT_EQ(Commands("REST 3976000"), 0);
  Close(u"\\photo.jpg.txt", &info);
}

TEST_P(ReadFileTest, WrittenRangesAndLengthComeFromTheCacheCopy) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead | GENERIC_WRITE | FILE_WRITE_DATA,
                 OPEN_EXISTING, &info),
            0);
  uint32_t done = 0;
  TableRequest write;
  write.path = u"/big.bin";
  write.fileInfo = &info;
  write.offset = 100000;
  write.buffer = "WRITTEN!!!";
  write.length = 10;
  write.bytesDone = &done;
  // The ten bytes written at 100000 become an edited range of the cache copy. A read of 200 bytes
  // at 99950 finds them at index 50, with NAS bytes on both sides.
  ASSERT_EQ(CallTable(kWriteData, write), 0);

  std::string expected = big_.substr(99950, 200);
  expected.replace(50, 10, "WRITTEN!!!");
  int result = -1;
  EXPECT_EQ(Read(u"\\big.bin", &info, 99950, 200, &result), expected);

  TableRequest grow;
  grow.path = u"/big.bin";
  grow.fileInfo = &info;
  grow.offset = kBigSize + 100;
  // Growing to kBigSize + 100 leaves 100 bytes past the NAS copy's end, and ReadMerged fills them
  // with zeros. A read of 1000 at kBigSize - 10 is cut to 110 bytes.
  ASSERT_EQ(CallTable(kSetLength, grow), 0);
  EXPECT_EQ(Read(u"\\big.bin", &info, kBigSize - 10, 1000, &result),
            big_.substr(kBigSize - 10) + std::string(100, '\0'));

  TableRequest shrink = grow;
  shrink.offset = 50;
  // After shrinking to 50, the table's length wins over the NAS size. A read at 0 is cut to 50
  // bytes, and a read at 50 sits at the end, so it gives nothing with result 0.
  ASSERT_EQ(CallTable(kSetLength, shrink), 0);
  EXPECT_EQ(Read(u"\\big.bin", &info, 0, 1000, &result), big_.substr(0, 50));
  EXPECT_EQ(Read(u"\\big.bin", &info, 50, 10, &result), "");
  EXPECT_EQ(result, 0);
  Close(u"\\big.bin", &info);
}

TEST_P(ReadFileTest, EmptyNasFileIsReadFromItsCacheCopy) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\empty.txt", kRead, OPEN_EXISTING, &info), 0);
  // Nothing was written through the drive and the listed size is zero, so the read goes to the
  // cache copy. Bytes put straight into the copy are therefore what a read at 6 returns.
  testing::WriteFileBytes(CacheFile("/empty.txt"), "local bytes");
  int result = -1;
  EXPECT_EQ(Read(u"\\empty.txt", &info, 6, 100, &result), "bytes");
  EXPECT_EQ(result, 0);
  Close(u"\\empty.txt", &info);
}

TEST_P(ReadFileTest, ReadsThatCannotBeServedFail) {
  DOKAN_FILE_INFO info{};
  int result = 0;
  Read(u"\\folder", &info, 0, 10, &result);
  EXPECT_EQ(result, -1);
  Read(u"\\missing.bin", &info, 0, 10, &result);
  EXPECT_EQ(result, -1);

  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  HINTERNET saved = Session().internetSession;
  Session().internetSession = nullptr;  // not connected, nothing cached
  Read(u"\\big.bin", &info, 0, 10, &result);
  Session().internetSession = saved;
  EXPECT_EQ(result, -1);
  server_->Stop();  // the NAS is gone
  Read(u"\\big.bin", &info, 0, 10, &result);
  EXPECT_EQ(result, -1);
  Close(u"\\big.bin", &info);
}

}  // namespace
}  // namespace tessory
