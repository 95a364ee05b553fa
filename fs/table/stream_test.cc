// The streaming road of WriteData against a real FTP server and the real
// UploadWriter: in-order writes go to the NAS as they come (and to the cache
// copy); a write elsewhere than the stream's next byte ends streaming for
// good and leaves the whole content to the upload at cleanup.
#include <memory>

#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "fs/testing/drive_test_support.h"
#include "platform/win32/file.h"
#include "testing/child_process.h"

namespace tessory {
namespace {

using testing::PatternBytes;
using testing::ReadFileBytes;

constexpr uint32_t kBlock = 65536;

class StreamTableTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    ASSERT_NE(explorer_.pid(), 0u);
    info_.ProcessId = explorer_.pid();
    TableRequest request;
    request.path = kPath;
    request.desiredAccess = GENERIC_WRITE;
    request.creationDisposition = CREATE_ALWAYS;
    request.fileInfo = &info_;
    ASSERT_EQ(CallTable(kCreateNew, request), 0);
  }

  // WriteData, then, as the WriteFile callback does, the stream when the
  // snapshot asks for it. Answers the snapshot's `streaming`.
  bool Write(int64_t offset, const std::string& bytes) {
    StreamCallScope scope;
    uint32_t done = 0;
    HandleSnapshot snapshot;
    TableRequest request;
    request.path = kPath;
    request.fileInfo = &info_;
    request.offset = offset;
    request.length = static_cast<uint32_t>(bytes.size());
    request.buffer = bytes.data();
    request.bytesDone = &done;
    request.snapshotOut = &snapshot;
    EXPECT_EQ(CallTable(kWriteData, request), 0);
    EXPECT_EQ(done, bytes.size());
    if (snapshot.streaming) {
      uint32_t sent = 0;
      EXPECT_EQ(StreamWrite(snapshot.uploadWriter, bytes.data(), request.length,
                            offset, &sent),
                0);
    }
    return snapshot.streaming != 0;
  }

  int Release() {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info_.Context)));
    CleanupOrder order;
    TableRequest request;
    request.path = kPath;
    request.fileInfo = &info_;
    request.cleanupOut = &order;
    return CallTable(kReleaseHandle, request);
  }

  static constexpr char16_t kPath[] = u"/copied.bin";
  testing::TempDir images_{"images"};
  testing::NamedChildProcess explorer_{"/bin/sleep", images_.path(), "nautilus",
                                       "60"};
  DOKAN_FILE_INFO info_{};
  const std::string content_ = PatternBytes(3 * kBlock, 7);
};

TEST_F(StreamTableTest, InOrderWritesReachTheNasAndTheCacheCopy) {
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Write(i * kBlock, content_.substr(i * kBlock, kBlock)));
  }
  EXPECT_EQ(Release(), 0);  // nothing left to upload at cleanup
  EXPECT_EQ(server_->ReadFile("copied.bin"), content_);
  EXPECT_EQ(ReadFileBytes(CacheFile("/copied.bin")), content_);
}

TEST_F(StreamTableTest, WriteOutOfOrderEndsStreamingForGood) {
  EXPECT_TRUE(Write(0, content_.substr(0, kBlock)));
  EXPECT_FALSE(Write(2 * kBlock, content_.substr(2 * kBlock, kBlock)));
  // The stream's next byte again: streaming does not come back.
  EXPECT_FALSE(Write(kBlock, content_.substr(kBlock, kBlock)));
  EXPECT_EQ(ReadFileBytes(CacheFile("/copied.bin")), content_);
  EXPECT_EQ(Release(), kWholeFileReply);
}

TEST_F(StreamTableTest, EndStreamingAfterABrokenStreamGoesWholeFile) {
  EXPECT_TRUE(Write(0, content_.substr(0, kBlock)));
  TableRequest end;
  end.path = kPath;
  end.fileInfo = &info_;
  EXPECT_EQ(CallTable(kEndStreaming, end), 0);
  EXPECT_FALSE(Write(kBlock, content_.substr(kBlock, kBlock)));
  EXPECT_EQ(Release(), kWholeFileReply);
}

}  // namespace
}  // namespace tessory
