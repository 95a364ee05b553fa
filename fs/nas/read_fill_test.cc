// The rest of a file read at random places is fetched into the read cache on
// disk in the background, and the fill stops when the file changes or the
// drive ends: against a real server whose log counts the transfers.
#include "fs/nas/read_fill.h"

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "fs/nas/read_stream.h"
#include "fs/nas/transfer_end.h"
#include "fs/read/chunk_cache.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

constexpr DWORD kRead = GENERIC_READ | FILE_READ_DATA;

class ReadFillTest : public DriveTest {
 protected:
  // On loopback every transfer starts at once: any start counts here.
  void SetUp() override {
    DriveTest::SetUp();
    SetFillStartCostForTesting(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    DriveTest::TearDown();
    SetFillStartCostForTesting(kFillStartCost);
  }
  // Waits up to `ms` for `done`.
  static bool Soon(const std::function<bool()>& done, int ms = 20000) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // 4 KiB at each offset; true when all are the file's bytes.
  bool ReadPlaces(DOKAN_FILE_INFO* info, const std::string& bytes,
                  const std::vector<int64_t>& offsets) {
    bool exact = true;
    for (int64_t offset : offsets) {
      int result = -1;
      exact &= Read(u"\\big.bin", info, offset, 4096, &result) ==
               bytes.substr(offset, 4096);
    }
    return exact;
  }
};

TEST_F(ReadFillTest, AFileReadAtRandomPlacesIsFetchedWholeInTheBackground) {
  constexpr int64_t kSize = 6 * kReadAheadSize + 4321;
  const std::string bytes = testing::PatternBytes(kSize, 11);
  server_->PutFile("big.bin", bytes);
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  // Two places away from the start are not yet random reading.
  ASSERT_TRUE(ReadPlaces(&info, bytes, {3 * kReadAheadSize, 100000}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(ReadFillRunning());
  EXPECT_EQ(ReadFillsDone(), 0);
  ASSERT_TRUE(ReadPlaces(&info, bytes, {5 * kReadAheadSize + 17}));
  ASSERT_TRUE(Soon([] { return ReadFillsDone() == 1; }));
  EXPECT_EQ(ReadDisk().BytesKept(), uint64_t{kSize});
  // Every later read is served without a transfer.
  EndAllReadStreams();
  const int transfers = Commands("RETR");
  std::mt19937_64 random(7);
  std::vector<int64_t> offsets;
  for (int i = 0; i < 40; ++i) offsets.push_back(random() % (kSize - 4096));
  offsets.push_back(kSize - 4096);
  EXPECT_TRUE(ReadPlaces(&info, bytes, offsets));
  EXPECT_EQ(Commands("RETR"), transfers);
  Close(u"\\big.bin", &info);
}

TEST_F(ReadFillTest, NoFillForAFileLargerThanTheCacheOrCheapStarts) {
  constexpr int64_t kSize = 4 * kReadAheadSize;
  struct Case {
    const char* what;
    uint64_t capacity;
    std::chrono::milliseconds startCost;  // counted from
  };
  const Case cases[] = {
      {"larger than the read cache", kSize - 1, std::chrono::milliseconds(0)},
      {"transfers that start cheaply", uint64_t{1} << 30,
       std::chrono::milliseconds(60000)},
  };
  const std::string bytes = testing::PatternBytes(kSize, 12);
  server_->PutFile("big.bin", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForConnection();
    ReadDisk().Reset(Utf8ToUtf16(dir_.Sub("reads")), c.capacity);
    SetFillStartCostForTesting(c.startCost);
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
    ASSERT_TRUE(
        ReadPlaces(&info, bytes, {kReadAheadSize, 3 * kReadAheadSize, 100000}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(ReadFillRunning());
    EXPECT_EQ(ReadFillsDone(), 0);
    EXPECT_LT(ReadDisk().BytesKept(), uint64_t{kSize});
    Close(u"\\big.bin", &info);
  }
}

// The server sends each session's data at a bounded rate, so that a fill
// lasts seconds and can be stopped halfway.
class SlowReadFillTest : public ReadFillTest {
 protected:
  std::vector<std::string> ServerConfig() const override {
    return {"local_max_rate=262144"};
  }
};

TEST_F(SlowReadFillTest, AFillStopsWhenTheFileChangesOrTheDriveEnds) {
  constexpr int64_t kSize = 8 * kReadAheadSize;
  struct Case {
    const char* what;
    std::function<void()> stop;
  };
  const Case cases[] = {
      // A write, upload, rename or delete of the name drops its ranges.
      {"a change through the drive", [] { ReadChunks().Remove(u"/big.bin"); }},
      // A read after a listing that shows another size drops them too.
      {"a copy changed on the NAS",
       [&] {
         char byte = 0;
         uint32_t got = 0;
         ReadDisk().Lookup(u"/big.bin", RemoteFacts{kSize + 1, 0}, 0, 1, &byte,
                           &got);
       }},
      {"the end of the drive", [] { EndAllReadStreams(); }},
  };
  const std::string bytes = testing::PatternBytes(kSize, 13);
  server_->PutFile("big.bin", bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetForConnection();
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
    ASSERT_TRUE(ReadPlaces(
        &info, bytes,
        {6 * kReadAheadSize, 2 * kReadAheadSize + 5, 4 * kReadAheadSize + 9}));
    ASSERT_TRUE(Soon([] { return ReadFillRunning(); }));
    const uint64_t kept = ReadDisk().BytesKept();
    c.stop();
    ASSERT_TRUE(Soon([] { return !ReadFillRunning(); }, 5000));
    ASSERT_TRUE(Soon([] { return TransferEndsRunning() == 0; }, 5000));
    // Nothing more is fetched for it.
    const uint64_t after = ReadDisk().BytesKept();
    EXPECT_LE(after, kept + kTransferBlockSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadDisk().BytesKept(), after);
    EXPECT_LT(after, uint64_t{kSize});
    Close(u"\\big.bin", &info);
  }
}

}  // namespace
}  // namespace tessory
