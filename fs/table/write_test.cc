// WriteData and SetLength: local writes, the recorded edits, the streaming
// offset rule as far as it shows without a NAS.
#include <filesystem>
#include <vector>

#include "fs/testing/table_test_support.h"
#include "testing/child_process.h"

namespace tessory {

// For failure messages; found by gtest through the argument's namespace.
[[maybe_unused]] static void PrintTo(const Edit& edit, std::ostream* out) {
  *out << (edit.kind == Edit::kWrite ? "write " : "end ") << edit.offset << "+"
       << edit.length;
}

namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// Builds a write edit as the table records it: kind, start offset and byte count, so W(0, 20) is
// twenty bytes written from offset 0.
constexpr Edit W(int64_t offset, uint32_t length) {
  return Edit{Edit::kWrite, offset, length};
}
// Builds a new-end-of-file edit; its length is always 0, the same as the Edit that SetLength
// records.
constexpr Edit L(int64_t end) { return Edit{Edit::kSetLength, end, 0}; }

// Each case opens /e afresh, replays its steps, then releases the handle and compares the cleanup
// order's edits, requested length and written end with what the case expects.
TEST_F(TableTest, EditsReachTheCleanupOrderInTheOrderMade) {
  struct Step {
    bool write;  // else a new end of file
    int64_t offset;
    uint32_t length;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<Edit> edits;
    int64_t requestedLength;
    // Traced for "write, truncate, write": the first write leaves 50, SetLength(20) cuts every
    // handle's end to 20, and the write at 30 of 10 bytes raises it to max(20, 40) = 40.
    int64_t writtenEnd;  // where the writes and cuts left the end
  };
  const Case cases[] = {
      {"truncate to 0 then write 100 bytes",
       {{false, 0, 0}, {true, 0, 100}},
       {L(0), W(0, 100)},
       0,
       100},
      {"write, truncate, write",
       {{true, 0, 50}, {false, 20, 0}, {true, 30, 10}},
       {W(0, 50), L(20), W(30, 10)},
       20,
       40},
      {"writes that continue each other are one",
       {{true, 0, 10}, {true, 10, 10}, {true, 40, 5}, {true, 0, 5}},
       {W(0, 20), W(40, 5), W(0, 5)},
       -1,
       45},
      {"repeated ranges all stay",
       {{true, 5, 5}, {true, 5, 5}},
       {W(5, 5), W(5, 5)},
       -1,
       10},
  };
  // A case whose steps hold no SetLength expects a requested length of -1.
  for (const Case& c : cases) {
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"/e", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
    for (const Step& step : c.steps) {
      if (step.write) {
        ASSERT_EQ(
            Write(u"/e", &info, step.offset, std::string(step.length, 'x')), 0);
      } else {
        ASSERT_EQ(SetLength(u"/e", &info, step.offset), 0);
      }
    }
    CleanupOrder order;
    EXPECT_EQ(Release(u"/e", &info, &order), kMergedReply) << c.what;
    EXPECT_EQ(order.edits, c.edits) << c.what;
    EXPECT_EQ(order.requestedLength, c.requestedLength) << c.what;
    EXPECT_EQ(order.writtenEnd, c.writtenEnd) << c.what;
    // As Cleanup reports the upload done: the next case starts afresh.
    TableRequest done;
    done.path = u"/e";
    // The writer id from the cleanup order ties this done report to the release just made.
    done.writerId = order.writerId;
    CallTable(kUploadDone, done);
  }
}

// A cut made through another handle, or by an open that empties the file,
// lowers the end a whole-file upload expects; a later write raises it.
TEST_F(TableTest, CutsOfOtherHandlesLowerTheWrittenEnd) {
  DOKAN_FILE_INFO writer{};
  // The written end each handle reports is traced below: writer 100, then cut to 30 by the cutter,
  // then taken to 0 by the emptying open.
  ASSERT_EQ(Open(u"/c", GENERIC_WRITE, CREATE_ALWAYS, &writer), 0);
  ASSERT_EQ(Write(u"/c", &writer, 0, std::string(100, 'x')), 0);
  DOKAN_FILE_INFO cutter{};
  ASSERT_EQ(Open(u"/c", GENERIC_WRITE, OPEN_EXISTING, &cutter), 0);
  ASSERT_EQ(SetLength(u"/c", &cutter, 30), 0);
  DOKAN_FILE_INFO emptier{};
  ASSERT_EQ(Open(u"/c", GENERIC_WRITE, TRUNCATE_EXISTING, &emptier), 0);
  // The emptier's own write raises only its own end, to 10; the writer's stays at 0.
  ASSERT_EQ(Write(u"/c", &emptier, 0, std::string(10, 'y')), 0);

  CleanupOrder order;
  EXPECT_EQ(Release(u"/c", &writer, &order), kWholeFileReply);
  EXPECT_EQ(order.writtenEnd, 0);
  EXPECT_EQ(Release(u"/c", &emptier, &order), kWholeFileReply);
  EXPECT_EQ(order.writtenEnd, 10);
  // Released only to close the record; its answer is not checked.
  Release(u"/c", &cutter, &order);
}

TEST_F(TableTest, LocalWriteLandsInTheCacheCopy) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/c", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  uint32_t done = 0;
  HandleSnapshot snapshot;
  // The file is empty, so writing at offset 4 leaves four zero bytes before "abc".
  ASSERT_EQ(Write(u"/c", &info, 4, "abc", &done, &snapshot), 0);
  EXPECT_EQ(done, 3u);
  // This handle is not the file manager's, so WriteData never lets it stream.
  EXPECT_EQ(snapshot.streaming, 0);
  EXPECT_EQ(snapshot.modified, 1);
  EXPECT_EQ(ReadFileBytes(Local("/c")), std::string(4, '\0') + "abc");
}

TEST_F(TableTest, FailedWriteClearsModified) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/f", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"/f", &info, 0, "good"), 0);
  // A negative offset cannot be written: the local call fails.
  EXPECT_EQ(Write(u"/f", &info, -10, "bad"), -1);
  // After the failed write, WriteData has set modified back to 0, even though "good" was written
  // before.
  EXPECT_EQ(View(u"/f", 100).length, -1);
  // Answers 0 because the failed write cleared modified, so nothing is left to upload.
  EXPECT_EQ(Release(u"/f", &info), 0);
}

TEST_F(TableTest, WritesOfUnknownOrReadOnlyHandlesDoNothing) {
  DOKAN_FILE_INFO reader{};
  ASSERT_EQ(Open(u"/r", GENERIC_READ, OPEN_EXISTING, &reader), 0);
  uint32_t done = 99;
  // A handle that is not writable makes WriteData return 0 before it touches bytesDone, so done
  // keeps 99.
  EXPECT_EQ(Write(u"/r", &reader, 0, "abc", &done), 0);
  EXPECT_EQ(done, 99u);
  DOKAN_FILE_INFO stranger{};
  // An unknown handle on a known path, and an unknown path, take the same early return.
  EXPECT_EQ(Write(u"/r", &stranger, 0, "abc", &done), 0);
  EXPECT_EQ(Write(u"/none", &stranger, 0, "abc", &done), 0);
  EXPECT_EQ(done, 99u);
  EXPECT_EQ(fs::file_size(Local("/r")), 0u);
}

TEST_F(TableTest, SetLengthResizesTheCacheCopy) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/s", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  // A handle that is not the file manager's resizes the cache copy through SetEndOfFile.
  EXPECT_EQ(SetLength(u"/s", &info, 1000), 0);
  EXPECT_EQ(fs::file_size(Local("/s")), 1000u);
  // A new end alone is a change: the handle now uploads.
  CleanupOrder order;
  EXPECT_EQ(Release(u"/s", &info, &order), kMergedReply);
  EXPECT_EQ(order.requestedLength, 1000);
}

class ExplorerTableTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_NE(explorer_.pid(), 0u);
  }

  int OpenAsExplorer(const std::u16string& path, DWORD disposition,
                     DOKAN_FILE_INFO* info) {
    info->ProcessId = explorer_.pid();
    return Open(path, GENERIC_WRITE, disposition, info);
  }

  testing::TempDir images_{"images"};
  testing::NamedChildProcess explorer_{"/bin/sleep", images_.path(), "nautilus",
                                       "60"};
};

TEST_F(ExplorerTableTest, SetLengthRecordsButLeavesTheCacheCopyAlone) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenAsExplorer(u"/x", OPEN_EXISTING, &info), 0);
  EXPECT_EQ(SetLength(u"/x", &info, 4096), 0);
  // A file manager's handle only records the length; the cache copy grows with the writes alone.
  EXPECT_EQ(fs::file_size(Local("/x")), 0u);
  CleanupOrder order;
  EXPECT_EQ(Release(u"/x", &info, &order), kMergedReply);
  EXPECT_EQ(order.requestedLength, 4096);
}

TEST_F(ExplorerTableTest, InPlaceWritesAreNeverStreamed) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenAsExplorer(u"/p", OPEN_EXISTING, &info), 0);
  HandleSnapshot snapshot;
  // Streaming needs a whole-file handle of the file manager whose stream has not ended; this
  // handle streams nothing, as the snapshot shows.
  ASSERT_EQ(Write(u"/p", &info, 0, "abc", nullptr, &snapshot), 0);
  EXPECT_EQ(snapshot.streaming, 0);
  EXPECT_EQ(snapshot.byExplorer, 1);
  EXPECT_EQ(ReadFileBytes(Local("/p")), "abc");
}

TEST_F(ExplorerTableTest, ZeroByteWriteSucceedsWithoutStartingAStream) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenAsExplorer(u"/z", CREATE_ALWAYS, &info), 0);
  uint32_t done = 99;
  HandleSnapshot snapshot;
  // A zero-length write that may stream takes WriteData's early return: done is set to 0 and a
  // snapshot without streaming is handed back.
  EXPECT_EQ(Write(u"/z", &info, 0, "", &done, &snapshot), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(snapshot.streaming, 0);
  EXPECT_EQ(snapshot.uploadActive, 0);
}

TEST_F(ExplorerTableTest, StreamThatCannotStartFailsTheWrite) {
  // No NAS session: the writer cannot start, nothing is written, and the
  // next write tries again.
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenAsExplorer(u"/n", CREATE_ALWAYS, &info), 0);
  // StartUploadWriter fails, so WriteData returns -1 before the local write, and the cache copy
  // stays at 0 bytes.
  EXPECT_EQ(Write(u"/n", &info, 0, "abc"), -1);
  EXPECT_EQ(fs::file_size(Local("/n")), 0u);
  // uploadActive is still 0 after the failed start, so this write tries to start the writer again.
  EXPECT_EQ(Write(u"/n", &info, 0, "abc"), -1);
}

TEST_F(ExplorerTableTest, FirstWriteElsewhereThanTheStartNeverStreams) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(OpenAsExplorer(u"/o", CREATE_ALWAYS, &info), 0);
  HandleSnapshot snapshot;
  // Offset 3 is not the stream's next byte (0), so StopStreaming sets streamEnded, and no later
  // write streams, not even the one at 0.
  ASSERT_EQ(Write(u"/o", &info, 3, "def", nullptr, &snapshot), 0);
  EXPECT_EQ(snapshot.streaming, 0);
  ASSERT_EQ(Write(u"/o", &info, 0, "abc", nullptr, &snapshot), 0);
  EXPECT_EQ(snapshot.streaming, 0);
  EXPECT_EQ(ReadFileBytes(Local("/o")), "abcdef");
  // With streaming ended and the handle modified, the release leaves the whole cache copy to
  // upload.
  EXPECT_EQ(Release(u"/o", &info), kWholeFileReply);
}

}  // namespace
}  // namespace tessory
