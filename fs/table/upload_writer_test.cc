// The upload writer on its own, against a real server: bytes in offset
// order whatever order the writes arrive in, and a broken stream that says
// so at its stop.
#include "fs/table/upload_writer.h"

#include <chrono>
#include <thread>

#include "fs/table/open_file_table.h"
#include "fs/testing/write_road_test_support.h"

namespace tessory {
namespace {

class UploadWriterTest : public WriteRoadTest {
 protected:
  void TearDown() override {
    SetStreamWaitForTesting(kStreamWaitMs);
    WriteRoadTest::TearDown();
  }
  HandleRecord record_;
};

TEST_F(UploadWriterTest, WritesArrivingOutOfTurnAreSentInOffsetOrder) {
  const std::string first = testing::PatternBytes(70000, 1);
  const std::string second = testing::PatternBytes(50000, 2);
  ASSERT_TRUE(StartUploadWriter(u"/turns.bin", &record_));
  ASSERT_NE(record_.uploadWriter, nullptr);
  EXPECT_EQ(record_.uploadActive, 1);
  EXPECT_EQ(record_.modified, 1);
  UploadWriter* writer = record_.uploadWriter;

  // The later bytes are handed over first; they wait for their turn.
  int laterResult = -1;
  std::thread later([&] {
    StreamCallScope scope;
    uint32_t written = 0;
    laterResult = StreamWrite(writer, second.data(), second.size(),
                              first.size(), &written);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uint32_t written = 0;
  {
    StreamCallScope scope;
    EXPECT_EQ(StreamWrite(writer, first.data(), first.size(), 0, &written), 0);
  }
  later.join();
  EXPECT_EQ(written, first.size());
  EXPECT_EQ(laterResult, 0);

  const uint64_t mark = StreamStopMark();
  EXPECT_TRUE(StopUploadWriter(writer));
  EXPECT_TRUE(TakeAcceptedStream(u"/turns.bin", mark));
  EXPECT_FALSE(TakeAcceptedStream(u"/turns.bin", mark));
  EXPECT_TRUE(WaitForStreamsOf(u"/turns.bin", 0));
  EXPECT_EQ(server_->ReadFile("turns.bin"), first + second);
}

TEST_F(UploadWriterTest, AWriteThatCannotBeSentInTimeBreaksTheStream) {
  SetStreamWaitForTesting(300);
  ASSERT_TRUE(StartUploadWriter(u"/broken.bin", &record_));
  UploadWriter* writer = record_.uploadWriter;
  StreamCallScope scope;
  uint32_t written = 0;
  {
    // Bytes for an offset the stream never reaches: the caller's buffer is
    // gone once the call has given up.
    std::string gap(1000, 'g');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StreamWrite(writer, gap.data(), gap.size(), 5000, &written), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(3));
  }
  EXPECT_EQ(written, 0u);
  // Broken for good: even the next byte in turn is refused.
  EXPECT_EQ(StreamWrite(writer, "x", 1, 0, &written), -1);
  const uint64_t mark = StreamStopMark();
  EXPECT_FALSE(StopUploadWriter(writer));
  EXPECT_FALSE(TakeAcceptedStream(u"/broken.bin", mark));
  EXPECT_TRUE(WaitForStreamsOf(u"/broken.bin", 10000));
}

TEST_F(UploadWriterTest, AStartThatCannotReachTheNasLeavesTheRecordAlone) {
  server_->Stop();
  EXPECT_FALSE(StartUploadWriter(u"/nowhere.bin", &record_));
  EXPECT_EQ(record_.uploadWriter, nullptr);
  EXPECT_EQ(record_.uploadActive, 0);
  EXPECT_TRUE(WaitForStreamsOf(u"/nowhere.bin", 0));
}

}  // namespace
}  // namespace tessory
