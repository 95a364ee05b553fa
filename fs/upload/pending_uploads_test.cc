/*
 * Tests of the pending store that touch local files only. Each fixture points XDG_DATA_HOME at its
 * own temporary folder, so the store lands under "data/Tessory_Pending" there. The session's
 * server, port and user name the account the entries belong to. Source writes bytes to a fresh
 * local file and opens it for the store to read, Content reads back what an entry keeps, and
 * PathsListed gives the remote paths in ListPending's order.
 */
#include "fs/upload/pending_uploads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fs/session/mount_session.h"
#include "fs/upload/transfer_steps.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

// The store on its own: local files only, the session naming the account.
class PendingStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable is set before any store call, so every test's entries stay inside dir_ and
    // never reach the real application-data folder.
    dataHome_.emplace("XDG_DATA_HOME", dir_.Sub("data"));
    UseAccount(u"nas.example", 2121, u"alice");
  }
  // Resetting restores the variable as it was before the test.
  void TearDown() override { dataHome_.reset(); }
  std::optional<testing::ScopedEnv> dataHome_;

  // These three session fields are the account that FindPending and the other session-scoped calls
  // match entries against.
  static void UseAccount(const std::u16string& server, int port,
                         const std::u16string& user) {
    Session().ftpServerName = server;
    Session().ftpPort = port;
    Session().ftpUser = user;
  }

  // A local file holding `bytes`, opened for reading.
  LocalHandle Source(const std::string& bytes) {
    // The counter gives each source its own name ("source1", "source2", ...), so a later Source
    // never overwrites a file an earlier handle still reads.
    const std::string path = dir_.Sub("source" + std::to_string(++sources_));
    testing::WriteFileBytes(path, bytes);
    return LocalHandle(CreateFileW(Utf8ToUtf16(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  }

  static std::string Content(const PendingEntry& entry) {
    return testing::ReadFileBytes(Utf16ToUtf8(entry.contentPath));
  }

  static std::vector<std::u16string> PathsListed() {
    std::vector<std::u16string> paths;
    for (const PendingEntry& entry : ListPending()) {
      paths.push_back(entry.remotePath);
    }
    return paths;
  }

  testing::TempDir dir_{"pending"};
  int sources_ = 0;
};

TEST_F(PendingStoreTest, KeepsWholeContentOutsideAnyCacheFolder) {
  LocalHandle source = Source("new content");
  ASSERT_TRUE(KeepWhole(u"/docs/a.txt", source.get()));

  PendingEntry entry;
  ASSERT_TRUE(FindPending(u"/docs/a.txt", &entry));
  EXPECT_FALSE(entry.merged);
  EXPECT_EQ(Content(entry), "new content");
  // 11 is the length of "new content".
  EXPECT_EQ(entry.size, 11);
  EXPECT_EQ(entry.server, u"nas.example");
  EXPECT_EQ(entry.port, 2121);
  EXPECT_EQ(entry.user, u"alice");
  EXPECT_EQ(entry.savedAt.size(), 19u);  // "YYYY-MM-DD hh:mm:ss"
  // The content must lie under the store's folder (rfind at 0 is a prefix test), not in a cache
  // folder.
  EXPECT_EQ(Utf16ToUtf8(entry.contentPath)
                .rfind(dir_.Sub("data/Tessory_Pending/"), 0),
            0u);

  // A second failure of the same name replaces the entry.
  LocalHandle newer = Source("newer");
  ASSERT_TRUE(KeepWhole(u"/docs/a.txt", newer.get()));
  ASSERT_TRUE(FindPending(u"/docs/a.txt", &entry));
  EXPECT_EQ(Content(entry), "newer");
  EXPECT_EQ(PathsListed(), std::vector<std::u16string>{u"/docs/a.txt"});
  // ... and leaves no old content behind.
  const auto folder =
      std::filesystem::path(Utf16ToUtf8(entry.contentPath)).parent_path();
  // Exactly two files remain after the replacement, so the first content file was removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2);  // the facts and the content
}

// Port and user each count toward the account: changing only the user, or only the port, hides the
// entry.
TEST_F(PendingStoreTest, EntriesBelongToOneAccount) {
  LocalHandle source = Source("x");
  ASSERT_TRUE(KeepWhole(u"/a.txt", source.get()));
  PendingEntry entry;
  UseAccount(u"nas.example", 2121, u"bob");
  EXPECT_FALSE(FindPending(u"/a.txt", &entry));
  UseAccount(u"nas.example", 21, u"alice");
  EXPECT_FALSE(FindPending(u"/a.txt", &entry));
  UseAccount(u"nas.example", 2121, u"alice");
  EXPECT_TRUE(FindPending(u"/a.txt", &entry));
  // The list shows every account's entries, for the user to see.
  UseAccount(u"other", 21, u"carol");
  EXPECT_EQ(ListPending().size(), 1u);
}

// Trace: the first keep holds 10 zeros + "AAAA". The second replays write 12..15 ("BBBB") onto it,
// giving 10 zeros + "AABBBB". The length edit then cuts that to 15 bytes, leaving 10 zeros +
// "AABBB".
TEST_F(PendingStoreTest, EditsLaidOverAnEntryAccumulate) {
  // Sparse copies as the cache holds them: only the written bytes matter.
  LocalHandle first = Source(std::string(10, '\0') + "AAAA");
  const std::vector<Edit> firstEdits = {{Edit::kWrite, 10, 4}};
  ASSERT_TRUE(KeepEdits(u"/m.bin", first.get(), firstEdits));
  LocalHandle second = Source(std::string(12, '\0') + "BBBB");
  const std::vector<Edit> secondEdits = {{Edit::kWrite, 12, 4},
                                         {Edit::kSetLength, 15, 0}};
  ASSERT_TRUE(KeepEdits(u"/m.bin", second.get(), secondEdits));

  PendingEntry entry;
  ASSERT_TRUE(FindPending(u"/m.bin", &entry));
  ASSERT_TRUE(entry.merged);
  ASSERT_EQ(entry.edits.size(), 3u);
  EXPECT_EQ(entry.edits[0].offset, 10);
  EXPECT_EQ(entry.edits[2].kind, Edit::kSetLength);
  EXPECT_EQ(entry.edits[2].offset, 15);
  // Replaying every edit from the kept bytes gives both writes in order.
  EXPECT_EQ(Content(entry), std::string(10, '\0') + "AABBB");

  // Laid over a whole entry, edits change its content and it stays whole.
  LocalHandle whole = Source("0123456789");
  // Trace: "0123456789" is cut to "0123", then "xyz" is written at 8. The gap at 4..7 reads as
  // zeros, giving 11 bytes.
  ASSERT_TRUE(KeepWhole(u"/w.txt", whole.get()));
  LocalHandle edit = Source(std::string(8, '\0') + "xyz");
  const std::vector<Edit> edits = {{Edit::kSetLength, 4, 0},
                                   {Edit::kWrite, 8, 3}};
  ASSERT_TRUE(KeepEdits(u"/w.txt", edit.get(), edits));
  ASSERT_TRUE(FindPending(u"/w.txt", &entry));
  EXPECT_FALSE(entry.merged);
  EXPECT_EQ(Content(entry), std::string("0123") + std::string(4, '\0') + "xyz");
}

TEST_F(PendingStoreTest, DeletesAndRenamesFollowTheName) {
  // Each entry keeps its own path as content, so a test can tell which entry moved where.
  for (const char16_t* path : {u"/d/a", u"/d/sub/b", u"/dx", u"/e"}) {
    LocalHandle source = Source(Utf16ToUtf8(path));
    ASSERT_TRUE(KeepWhole(path, source.get()));
  }
  // "/dx" shares the prefix "/d" but is not under the folder "/d", so it keeps its name.
  MovePendingUnder(u"/d", u"/renamed");
  EXPECT_EQ(PathsListed(),
            (std::vector<std::u16string>{u"/dx", u"/e", u"/renamed/a",
                                         u"/renamed/sub/b"}));
  PendingEntry entry;
  ASSERT_TRUE(FindPending(u"/renamed/sub/b", &entry));
  EXPECT_EQ(Content(entry), "/d/sub/b");

  ForgetPendingUnder(u"/renamed");
  EXPECT_EQ(PathsListed(), (std::vector<std::u16string>{u"/dx", u"/e"}));
  // Renaming "/e" onto "/dx" replaces the existing entry; only "/e"'s content remains.
  MovePendingUnder(u"/e", u"/dx");  // onto a name with an entry: replaced
  EXPECT_EQ(PathsListed(), std::vector<std::u16string>{u"/dx"});
  ASSERT_TRUE(FindPending(u"/dx", &entry));
  EXPECT_EQ(Content(entry), "/e");
}

TEST_F(PendingStoreTest, DiscardOnlyIfUnchangedSparesNewerContent) {
  LocalHandle source = Source("first");
  ASSERT_TRUE(KeepWhole(u"/a", source.get()));
  PendingEntry sent;
  // sent keeps the first content's path, which the next KeepWhole replaces.
  ASSERT_TRUE(FindPending(u"/a", &sent));
  LocalHandle newer = Source("second");
  ASSERT_TRUE(KeepWhole(u"/a", newer.get()));
  EXPECT_FALSE(DiscardPending(sent, true));
  PendingEntry entry;
  ASSERT_TRUE(FindPending(u"/a", &entry));
  EXPECT_EQ(Content(entry), "second");
  // KeepWhole in place of an entry that changed meanwhile is refused too.
  LocalHandle merged = Source("merged");
  // The stale contentPath no longer matches the entry, so the replacement is refused.
  EXPECT_FALSE(KeepWhole(u"/a", merged.get(), &sent.contentPath));
  // Without onlyIfUnchanged the discard goes through whatever content the entry has.
  EXPECT_TRUE(DiscardPending(entry));
  EXPECT_FALSE(FindPending(u"/a", &entry));
  EXPECT_TRUE(ListPending().empty());
}

TEST_F(PendingStoreTest, AnEntryRemovedByAnotherProgramIsNotFound) {
  LocalHandle source = Source("x");
  ASSERT_TRUE(KeepWhole(u"/a", source.get()));
  // The store's folder is deleted behind the store's back, as another program might do.
  std::filesystem::remove_all(dir_.Sub("data/Tessory_Pending"));
  PendingEntry entry;
  EXPECT_FALSE(FindPending(u"/a", &entry));
  // With no entry left, the retry answers 0, the same as after a successful upload.
  EXPECT_EQ(RetryPending(u"/a"), 0);  // nothing to send
}

}  // namespace
}  // namespace tessory
