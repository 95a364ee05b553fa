// Forward reads over one transfer, through the ReadFile callback, against a
// real server whose log counts the transfers (RETR) it was asked for.
#include "fs/nas/read_stream.h"

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "fs/nas/connection_pool.h"
#include "fs/nas/transfer_end.h"
#include "fs/read/chunk_cache.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

constexpr DWORD kRead = GENERIC_READ | FILE_READ_DATA;

class ReadStreamTest : public DriveTest {
 protected:
  // Reads the whole of `name` front to back in pieces of `piece` bytes.
  std::string ReadThrough(const std::u16string& name, DOKAN_FILE_INFO* info,
                          int64_t size, uint32_t piece) {
    std::string all;
    for (int64_t offset = 0; offset < size; offset += piece) {
      int result = -1;
      all += Read(name, info, offset, piece, &result);
      EXPECT_EQ(result, 0) << offset;
    }
    return all;
  }
};

TEST_F(ReadStreamTest, AForwardReadAcrossManyWindowsIsOneTransfer) {
  constexpr int64_t kSize = 5 * kReadAheadSize + 12345;
  const std::string bytes = testing::PatternBytes(kSize, 3);
  server_->PutFile("big.bin", bytes);
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  const int logins = Logins();
  EXPECT_TRUE(ReadThrough(u"\\big.bin", &info, kSize, 131072) == bytes);
  EXPECT_EQ(Commands("RETR"), 1);
  EXPECT_LE(Logins() - logins, 1);
  Close(u"\\big.bin", &info);
}

TEST_F(ReadStreamTest, BytesAreExactAtTheEdgesOfBlocksAndWindows) {
  struct Case {
    int64_t size;
    uint32_t piece;
  };
  std::vector<Case> cases;
  for (int64_t size :
       {int64_t{1}, int64_t{kTransferBlockSize} - 1,
        int64_t{kTransferBlockSize}, int64_t{kTransferBlockSize} + 1,
        int64_t{kReadAheadSize} - 1, int64_t{kReadAheadSize},
        int64_t{kReadAheadSize} + 1,
        int64_t{2 * kReadAheadSize + kTransferBlockSize + 1}}) {
    for (uint32_t piece : {4096u, 131072u, 100000u}) {
      cases.push_back({size, piece});
    }
  }
  // Every file is there before the folder is first listed.
  for (size_t i = 0; i < cases.size(); ++i) {
    server_->PutFile("f" + std::to_string(i),
                     testing::PatternBytes(cases[i].size, i));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case c = cases[i];
    SCOPED_TRACE(::testing::Message() << c.size << " in pieces of " << c.piece);
    const std::string bytes = testing::PatternBytes(c.size, i);
    const std::u16string path = u"\\f" + Utf8ToUtf16(std::to_string(i));
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(path, kRead, OPEN_EXISTING, &info), 0);
    const int transfers = Commands("RETR");
    EXPECT_TRUE(ReadThrough(path, &info, c.size, c.piece) == bytes);
    int result = -1;
    EXPECT_EQ(Read(path, &info, c.size, c.piece, &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Commands("RETR") - transfers, 1);
    Close(path, &info);
  }
}

TEST_F(ReadStreamTest, AReadNoStreamServesStartsATransferAtItsOwnOffset) {
  constexpr int64_t kSize = 6 * kReadAheadSize;
  const std::string bytes = testing::PatternBytes(kSize, 5);
  server_->PutFile("big.bin", bytes);
  ReadDisk().Reset(u"", 0);  // no fill of the read cache either
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  struct Step {
    int64_t offset;
    int transfers;  // RETR commands so far
  };
  const Step steps[] = {
      {0, 1},
      {200000, 1},                    // inside what ran ahead
      {1400000, 1},                   // a little past it: read on
      {5 * kReadAheadSize + 7, 2},    // far ahead: a new transfer there
      {5 * kReadAheadSize + 900, 2},  // in that transfer's window
      {5 * kReadAheadSize - 10, 3},   // just below it: one of its own
      {100, 4},                       // far back
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    int result = -1;
    EXPECT_EQ(Read(u"\\big.bin", &info, step.offset, 4096, &result),
              bytes.substr(step.offset, 4096));
    EXPECT_EQ(Commands("RETR"), step.transfers);
  }
  // Each transfer started where its read asked, not below it.
  for (int64_t restart : {int64_t{5 * kReadAheadSize + 7},
                          int64_t{5 * kReadAheadSize - 10}, int64_t{100}}) {
    EXPECT_EQ(Commands("REST " + std::to_string(restart)), 1) << restart;
  }
  EXPECT_EQ(Commands("REST"), 3);
  Close(u"\\big.bin", &info);
}

TEST_F(ReadStreamTest, ReadsThatArriveTogetherShareTheirTransfers) {
  // The kernel reads ahead with several requests at once, in any order:
  // a request that overtakes the one below it may start a transfer of its
  // own, but once they run, the reads that follow start none.
  constexpr int kPieces = 40;
  constexpr uint32_t kPiece = 131072;
  const std::string bytes = testing::PatternBytes(kPieces * kPiece, 9);
  server_->PutFile("big.bin", bytes);
  ReadDisk().Reset(u"", 0);  // no fill of the read cache either
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  std::vector<std::string> got(kPieces);
  int firstTransfers = 0;
  for (int first = 0; first < kPieces; first += 4) {
    std::vector<std::thread> threads;
    for (int i = first + 3; i >= first; --i) {
      threads.emplace_back([&, i] {
        int result = -1;
        got[i] =
            Read(u"\\big.bin", &info, int64_t{i} * kPiece, kPiece, &result);
      });
    }
    for (std::thread& t : threads) t.join();
    if (first == 0) firstTransfers = Commands("RETR");
  }
  for (int i = 0; i < kPieces; ++i) {
    EXPECT_TRUE(got[i] == bytes.substr(int64_t{i} * kPiece, kPiece)) << i;
  }
  EXPECT_LE(firstTransfers, 4);
  EXPECT_EQ(Commands("RETR"), firstTransfers);
  Close(u"\\big.bin", &info);
}

TEST_F(ReadStreamTest, AnIdleOrChangedStreamIsEnded) {
  const std::string bytes = testing::PatternBytes(3 * kReadAheadSize, 2);
  server_->PutFile("big.bin", bytes);
  // Bytes read again come from the streams here, not from the disk.
  ReadDisk().Reset(u"", 0);
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  int result = -1;
  Read(u"\\big.bin", &info, 0, 4096, &result);
  EXPECT_EQ(ReadStreamCount(), 1);
  EXPECT_EQ(EndIdleReadStreams(std::chrono::milliseconds(0)), 1);
  EXPECT_EQ(ReadStreamCount(), 0);

  // A change to a file of the drive: what was read ahead is not served.
  Read(u"\\big.bin", &info, 0, 4096, &result);
  const std::string changed = testing::PatternBytes(3 * kReadAheadSize, 4);
  server_->PutFile("big.bin", changed);
  ReadChunks().Remove(u"/big.bin");
  EXPECT_EQ(Read(u"\\big.bin", &info, 4096, 4096, &result),
            changed.substr(4096, 4096));
  EXPECT_EQ(Commands("RETR"), 3);
  Close(u"\\big.bin", &info);
}

// A read at another place of a file runs on a connection of its own while a
// slow transfer of the same file goes on: the server sends each session's
// data at a bounded rate, so the long read lasts seconds.
class SlowServerReadStreamTest : public ReadStreamTest {
 protected:
  std::vector<std::string> ServerConfig() const override {
    return {"local_max_rate=524288"};
  }
};

TEST_F(SlowServerReadStreamTest, ReadsElsewhereDoNotWaitForALongRead) {
  constexpr int64_t kSize = 8 * kReadAheadSize;
  const std::string bytes = testing::PatternBytes(kSize, 6);
  server_->PutFile("big.bin", bytes);
  ReadDisk().Reset(u"", 0);  // no fill of the read cache either
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  constexpr uint32_t kLong = kReadAheadSize / 2;
  std::atomic<bool> longDone{false};
  std::string longBytes;
  std::thread longRead([&] {
    int result = -1;
    longBytes = Read(u"\\big.bin", &info, 0, kLong, &result);
    longDone = true;
  });
  while (Commands("RETR") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int64_t others[] = {6 * kReadAheadSize + 5, 4 * kReadAheadSize + 99};
  std::vector<std::thread> threads;
  std::string got[2];
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      int result = -1;
      got[i] = Read(u"\\big.bin", &info, others[i], 4096, &result);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(longDone.load());
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(got[i] == bytes.substr(others[i], 4096)) << i;
  }
  longRead.join();
  EXPECT_TRUE(longBytes == bytes.substr(0, kLong));
  EXPECT_EQ(Commands("RETR"), 3);
  Close(u"\\big.bin", &info);
}

// Random reads on each kind of server (they answer the abort of a retrieve
// cut short differently): the bytes are the server's, each transfer starts
// at its read, and the connections of the transfers given up come back to
// the pool in step, so the reads need no more logins than the pool holds.
class RandomReadTest
    : public ReadStreamTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, RandomReadTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(RandomReadTest, RandomReadsAreExactAndReuseTheirConnections) {
  constexpr int64_t kSize = 16 * kReadAheadSize + 777;
  const std::string bytes = testing::PatternBytes(kSize, 8);
  server_->PutFile("big.bin", bytes);
  ReadDisk().Reset(u"", 0);  // every read goes to the NAS
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\big.bin", kRead, OPEN_EXISTING, &info), 0);
  std::mt19937_64 random(42);
  for (int i = 0; i < 30; ++i) {
    // Far apart, so that no stream serves the next read.
    const int64_t offset =
        (i % 16) * kReadAheadSize + static_cast<int64_t>(random() % 500000);
    SCOPED_TRACE(offset);
    int result = -1;
    EXPECT_TRUE(Read(u"\\big.bin", &info, offset, 4096, &result) ==
                bytes.substr(offset, 4096));
    EXPECT_EQ(result, 0);
  }
  // The file's last bytes, where the transfer ends by itself.
  int result = -1;
  EXPECT_TRUE(Read(u"\\big.bin", &info, kSize - 100, 4096, &result) ==
              bytes.substr(kSize - 100));
  Close(u"\\big.bin", &info);
  AwaitTransferEnds();
  EXPECT_EQ(ReadStreamCount(), 0);
  if (Session().reuseFtpConnections) {
    EXPECT_LE(Connections().LiveCount(), Session().ftpConnectionLimit);
    EXPECT_GE(Connections().IdleCount(), 1u);
    // A kind that logs its logins: no more than the pool holds.
    if (Logins() >= 0) EXPECT_LE(Logins(), 4);
  }
}

}  // namespace
}  // namespace tessory
