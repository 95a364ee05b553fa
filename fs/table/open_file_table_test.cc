// The entry point and the small operations: ReadHint, QueryLocalAuthority,
// ClearAll, unknown numbers.
#include "fs/table/open_file_table.h"

#include <filesystem>

#include "fs/listing/directory_cache.h"
#include "fs/read/chunk_cache.h"
#include "fs/table/internal.h"
#include "fs/testing/table_test_support.h"

namespace tessory {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

int ReadHint(DOKAN_FILE_INFO* info, int64_t offset) {
  TableRequest request;
  request.path = u"/img.jpg";
  request.fileInfo = info;
  request.offset = offset;
  return CallTable(kReadHint, request);
}

TEST_F(TableTest, ReadHintTurnsOnAfterElevenBackwardReads) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/img.jpg", GENERIC_READ, OPEN_EXISTING, &info), 0);
  const int64_t offsets[] = {100, 50, 40, 30, 20, 10, 9, 8, 7, 6, 5, 4};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(ReadHint(&info, offsets[i]), 0) << "call " << i + 1;
  }
  EXPECT_EQ(ReadHint(&info, offsets[11]), kBackwardReadReply);
  // It stays on, forward reads included.
  EXPECT_EQ(ReadHint(&info, 1000000), kBackwardReadReply);

  DOKAN_FILE_INFO other{};
  ASSERT_EQ(Open(u"/img.jpg", GENERIC_READ, OPEN_EXISTING, &other), 0);
  EXPECT_EQ(ReadHint(&other, 0), 0);
  DOKAN_FILE_INFO stranger{};
  EXPECT_EQ(ReadHint(&stranger, 0), 0);
}

TEST_F(TableTest, ForwardReadsNeverCountAsBackward) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/img.jpg", GENERIC_READ, OPEN_EXISTING, &info), 0);
  for (int64_t offset = 0; offset < 30; ++offset) {
    EXPECT_EQ(ReadHint(&info, offset / 2), 0);  // repeats are not backward
  }
}

TEST_F(TableTest, LocalAuthorityNeedsAWritableReplacingHandle) {
  struct Case {
    DWORD access, disposition;
    int reply;
  };
  const Case cases[] = {
      {GENERIC_WRITE, CREATE_ALWAYS, 0},
      {GENERIC_WRITE, TRUNCATE_EXISTING, 0},
      {GENERIC_WRITE, OPEN_EXISTING, -1},
      {GENERIC_READ, CREATE_ALWAYS, -1},
  };
  for (const Case& c : cases) {
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"/q", c.access, c.disposition, &info), 0);
    TableRequest request;
    request.path = u"/q";
    request.fileInfo = &info;
    EXPECT_EQ(CallTable(kQueryLocalAuthority, request), c.reply)
        << std::hex << c.access << " " << c.disposition;
    Release(u"/q", &info);
  }
  TableRequest unknown;
  unknown.path = u"/nothing";
  EXPECT_EQ(CallTable(kQueryLocalAuthority, unknown), -1);
}

TEST_F(TableTest, ClearAllEmptiesEverythingButKeepsTheMarker) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/a/b.txt", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"/a/b.txt", &info, 0, "unsent"), 0);
  WIN32_FIND_DATAW entry{};
  entry.cFileName[0] = u'b';
  Directories().Store(u"/a/b.txt", entry);
  Directories().MarkListed(u"/a");
  ReadChunks().Store(u"/a/b.txt", 0, "abc", 3);

  ClearAfterUnmount();

  EXPECT_FALSE(Directories().Contains(u"/a/b.txt"));
  EXPECT_FALSE(Directories().WasListed(u"/a"));
  EXPECT_EQ(ReadChunks().TotalStored(), 0u);
  EXPECT_EQ(View(u"/a/b.txt", 0).length, -1);
  // The cache handle was closed and the table forgot it.
  EXPECT_EQ(Release(u"/a/b.txt", &info), 0);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dir_.Sub("cache"))) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{".tessory-cache"});
}

TEST_F(TableTest, UnknownOperationNumbersAnswerZeroAndChangeNothing) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/u", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"/u", &info, 0, "abc"), 0);
  WriteFileBytes(Local("/other"), "x");
  for (int operation : {-1, 10, 11, 99, 106, 1000}) {
    TableRequest request;
    request.path = u"/u";
    request.fileInfo = &info;
    EXPECT_EQ(CallTable(operation, request), 0) << operation;
  }
  EXPECT_TRUE(fs::exists(Local("/other")));
  EXPECT_EQ(Release(u"/u", &info), kMergedReply);
}

// A mount that touches many names must not keep a record of each for good:
// a record stays while a handle, an upload or an edit that counts needs it.
TEST_F(TableTest, TheTableHoldsOnlyTheNamesInUse) {
  auto recorded = [](const std::u16string& path) {
    std::lock_guard<std::recursive_mutex> lock(table::Table().tableLock);
    return table::Table().records.count(path) != 0;
  };
  for (int i = 0; i < 50; ++i) {
    const std::u16string path = u"/read-" + Utf8ToUtf16(std::to_string(i));
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING, &info), 0);
    EXPECT_TRUE(recorded(path));
    Release(path, &info);
    EXPECT_FALSE(recorded(path));
  }

  // A written file: kept from the release until its upload is done, and its
  // edits count for reads all that time.
  DOKAN_FILE_INFO writer{};
  ASSERT_EQ(Open(u"/w", GENERIC_WRITE, OPEN_EXISTING, &writer), 0);
  ASSERT_EQ(Write(u"/w", &writer, 2, "new"), 0);
  CleanupOrder order;
  ASSERT_EQ(Release(u"/w", &writer, &order), kMergedReply);
  EXPECT_TRUE(recorded(u"/w"));
  EXPECT_EQ(View(u"/w", 10).length, 10);
  TableRequest done;
  done.path = u"/w";
  done.writerId = order.writerId;
  ASSERT_EQ(CallTable(kUploadDone, done), 0);
  EXPECT_FALSE(recorded(u"/w"));
  EXPECT_EQ(View(u"/w", 10).length, -1);

  // Opened again afterwards, the name works as before, its cache copy where
  // it was.
  DOKAN_FILE_INFO again{};
  ASSERT_EQ(Open(u"/w", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, &again),
            0);
  ASSERT_EQ(Write(u"/w", &again, 0, "ab"), 0);
  EXPECT_EQ(ReadFileBytes(Local("/w")), "abnew");
  EXPECT_EQ(Release(u"/w", &again), kMergedReply);
}

}  // namespace
}  // namespace tessory
