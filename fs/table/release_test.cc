// ReleaseHandle: which upload Cleanup must run, and the caches.
#include <filesystem>

#include "fs/listing/directory_cache.h"
#include "fs/read/chunk_cache.h"
#include "fs/testing/table_test_support.h"

namespace tessory {
namespace {

// Each row gets its own path, so no record, edit log or pending upload carries over from one row
// to the next.
TEST_F(TableTest, ReleaseRepliesByDispositionAndWrites) {
  struct Case {
    const char* what;
    bool create;  // CreateNew instead of OpenExisting
    DWORD access;
    DWORD disposition;
    bool write;
    int reply;
  };
  // In-place opens answer 77 when written and 0 when not. Opens that replaced the content answer
  // 76. TRUNCATE_EXISTING sets modified at once, so even an unwritten truncate answers 76. A new
  // file that was never written answers 0.
  const Case cases[] = {
      {"in place, written", false, GENERIC_WRITE, OPEN_EXISTING, true,
       kMergedReply},
      {"in place, not written", false, GENERIC_WRITE, OPEN_EXISTING, false, 0},
      {"open always, written", false, GENERIC_WRITE, OPEN_ALWAYS, true,
       kMergedReply},
      {"replaced, written", false, GENERIC_WRITE, CREATE_ALWAYS, true,
       kWholeFileReply},
      {"truncated, written", false, GENERIC_WRITE, TRUNCATE_EXISTING, true,
       kWholeFileReply},
      // Emptying an existing file must reach the NAS too.
      {"truncated, not written", false, GENERIC_WRITE, TRUNCATE_EXISTING, false,
       kWholeFileReply},
      {"read only", false, GENERIC_READ, OPEN_EXISTING, false, 0},
      {"new, written", true, GENERIC_WRITE, CREATE_NEW, true, kWholeFileReply},
      {"new, not written", true, GENERIC_WRITE, CREATE_NEW, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // With n counting rows from 0, the paths run /fa, /fb and onward.
    const std::u16string path = u"/f" + std::u16string(1, u'a' + n++);
    DOKAN_FILE_INFO info{};
    const int opened = c.create ? Create(path, c.access, c.disposition, &info)
                                : Open(path, c.access, c.disposition, &info);
    ASSERT_EQ(opened, 0) << c.what;
    if (c.write) {
      ASSERT_EQ(Write(path, &info, 3, "xyz"), 0) << c.what;
    }
    CleanupOrder order;
    EXPECT_EQ(Release(path, &info, &order), c.reply) << c.what;
    // The log holds only this handle's write, so the merged order replays exactly that edit:
    // offset 3, length 3. Whole-file orders skip the log and carry no edits.
    if (c.reply == kMergedReply) {
      ASSERT_EQ(order.edits.size(), 1u) << c.what;
      EXPECT_EQ(order.edits[0].offset, 3);
      EXPECT_EQ(order.edits[0].length, 3u);
      EXPECT_NE(order.writerId, 0u);
    } else {
      EXPECT_TRUE(order.edits.empty()) << c.what;
    }
    // Released: the handle is gone.
    EXPECT_EQ(Release(path, &info), 0) << c.what;
  }
}

// Only the release of a changed handle removes the path's chunks from the ReadChunkCache. The
// read-only handle's release leaves /r's chunks.
TEST_F(TableTest, ReleaseOfAWrittenFileDropsItsChunksOthersKeepTheirs) {
  const std::string bytes = "cached";
  ReadChunks().Store(u"/w", 0, bytes.data(), bytes.size());
  ReadChunks().Store(u"/r", 0, bytes.data(), bytes.size());
  DOKAN_FILE_INFO writer{}, reader{};
  ASSERT_EQ(Open(u"/w", GENERIC_WRITE, OPEN_EXISTING, &writer), 0);
  ASSERT_EQ(Open(u"/r", GENERIC_READ, OPEN_EXISTING, &reader), 0);
  ASSERT_EQ(Write(u"/w", &writer, 0, "new"), 0);
  Release(u"/w", &writer);
  Release(u"/r", &reader);
  char out[6];
  uint32_t count = 0;
  EXPECT_FALSE(ReadChunks().Lookup(u"/w", 0, 6, 0, out, &count));
  EXPECT_TRUE(ReadChunks().Lookup(u"/r", 0, 6, 0, out, &count));
}

// DeleteOnClose orders no upload, so writerId stays 0. The handle still counts as changed, so its
// chunks are removed and its edits are dropped from the log.
TEST_F(TableTest, DeleteOnCloseUploadsNothingButStillDropsTheChunks) {
  const std::string bytes = "cached";
  ReadChunks().Store(u"/d", 0, bytes.data(), bytes.size());
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/d", GENERIC_WRITE, CREATE_ALWAYS, &info), 0);
  ASSERT_EQ(Write(u"/d", &info, 0, "abc"), 0);
  info.DeleteOnClose = 1;
  CleanupOrder order;
  EXPECT_EQ(Release(u"/d", &info, &order), 0);
  EXPECT_EQ(order.writerId, 0u);
  char out[6];
  uint32_t count = 0;
  EXPECT_FALSE(ReadChunks().Lookup(u"/d", 0, 6, 0, out, &count));
  EXPECT_FALSE(View(u"/d", 10).wholeFile);
}

// An unknown path has no record and answers 0.
TEST_F(TableTest, ReleaseOfAnUnknownPathOrHandleAnswersZero) {
  DOKAN_FILE_INFO info{};
  EXPECT_EQ(Release(u"/never", &info), 0);

  // A known path, another Context: nothing of the path's handles changes.
  DOKAN_FILE_INFO opened{};
  ASSERT_EQ(Open(u"/k", GENERIC_WRITE, OPEN_EXISTING, &opened), 0);
  ASSERT_EQ(Write(u"/k", &opened, 0, "x"), 0);
  // A Context the record doesn't hold matches no handle, so the real writer's release still orders
  // its merged upload.
  DOKAN_FILE_INFO stranger{};
  EXPECT_EQ(Release(u"/k", &stranger), 0);
  EXPECT_EQ(Release(u"/k", &opened), kMergedReply);
}

}  // namespace
}  // namespace tessory
