// OpenExisting, CreateNew and ForgetHandle.
#include <filesystem>

#include "fs/testing/table_test_support.h"
#include "platform/win32/error.h"

namespace tessory {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// The first open of a path makes every cache folder and an empty placeholder copy and sets a
// non-zero Context. The record then holds the cache path, so a later open goes straight to that
// copy.
TEST_F(TableTest, FirstOpenMakesAnEmptyPlaceholderTheSecondReusesTheRecord) {
  DOKAN_FILE_INFO first{};
  ASSERT_EQ(Open(u"/docs/a.txt", GENERIC_READ, OPEN_EXISTING, &first), 0);
  EXPECT_NE(first.Context, 0u);
  EXPECT_TRUE(fs::is_directory(Local("/docs")));
  ASSERT_TRUE(fs::exists(Local("/docs/a.txt")));
  EXPECT_EQ(fs::file_size(Local("/docs/a.txt")), 0u);

  // The second open goes straight to the recorded cache copy: with the copy
  // gone behind the table's back, no placeholder is made again.
  fs::remove(Local("/docs/a.txt"));
  // The copy was removed behind the table's back. This open makes no new placeholder: it fails
  // with ERROR_FILE_NOT_FOUND and sets no Context.
  DOKAN_FILE_INFO second{};
  EXPECT_EQ(Open(u"/docs/a.txt", GENERIC_READ, OPEN_EXISTING, &second),
            static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(second.Context, 0u);
  EXPECT_FALSE(fs::exists(Local("/docs/a.txt")));
}

// A cache copy that already exists is opened as it is. The placeholder step does not empty it, so
// its four bytes stay.
TEST_F(TableTest, OpenKeepsAnExistingCacheCopy) {
  fs::create_directories(Local("/d"));
  WriteFileBytes(Local("/d/f"), "kept");
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/d/f", GENERIC_READ, OPEN_EXISTING, &info), 0);
  EXPECT_EQ(ReadFileBytes(Local("/d/f")), "kept");
}

// A folder open creates both the parent folder and the leaf folder of the cache path, and it still
// yields a Context.
TEST_F(TableTest, FolderOpenCreatesEveryCacheFolder) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/a/b", 0, OPEN_EXISTING, &info, /*isDirectory=*/true), 0);
  EXPECT_NE(info.Context, 0u);
  EXPECT_TRUE(fs::is_directory(Local("/a")));
  EXPECT_TRUE(fs::is_directory(Local("/a/b")));
}

TEST_F(TableTest, FailedOpenRegistersNothing) {
  // A file where the copy's folder should be: the open cannot succeed.
  WriteFileBytes(Local("/blocked"), "x");
  DOKAN_FILE_INFO info{};
  // Context is set to 77 first, so the test can see that a failed open leaves it untouched.
  info.Context = 77;
  const int result = Open(u"/blocked/f", GENERIC_READ, OPEN_EXISTING, &info);
  // A failed local call answers its positive Windows error, as CallTable does for any failed local
  // call.
  EXPECT_GT(result, 0);
  EXPECT_EQ(info.Context, 77u);

  // Nothing was recorded: once the way is free the first open makes its
  // placeholder.
  fs::remove(Local("/blocked"));
  ASSERT_EQ(Open(u"/blocked/f", GENERIC_READ, OPEN_EXISTING, &info), 0);
  EXPECT_TRUE(fs::exists(Local("/blocked/f")));
}

// CreateNew creates the cache copy with the caller's disposition. A second CREATE_NEW of the same
// path therefore fails with ERROR_FILE_EXISTS and sets no Context.
TEST_F(TableTest, CreateNewMakesTheCacheCopyWithTheCallersDisposition) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(
      Create(u"/new/n.txt", GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &info),
      0);
  EXPECT_TRUE(fs::exists(Local("/new/n.txt")));

  DOKAN_FILE_INFO again{};
  EXPECT_EQ(Create(u"/new/n.txt", GENERIC_WRITE, CREATE_NEW, &again),
            static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(again.Context, 0u);
}

// The writer's edit of bytes 0..3 survives a CreateNew with OPEN_ALWAYS on the same path. Its
// release still orders a merged upload (77).
TEST_F(TableTest, CreateNewKeepsTheHandlesAlreadyOpenOnThePath) {
  DOKAN_FILE_INFO writer{};
  ASSERT_EQ(Open(u"/f", GENERIC_WRITE, OPEN_EXISTING, &writer), 0);
  ASSERT_EQ(Write(u"/f", &writer, 0, "abc"), 0);
  DOKAN_FILE_INFO created{};
  ASSERT_EQ(Create(u"/f", GENERIC_WRITE, OPEN_ALWAYS, &created), 0);
  EXPECT_EQ(Release(u"/f", &writer), kMergedReply);
}

TEST_F(TableTest, WriteAccessDecidesWhetherAHandleCanChangeTheFile) {
  struct Case {
    DWORD access;
    bool writable;
  };
  const Case cases[] = {
      {GENERIC_READ, false},   {FILE_READ_DATA | FILE_READ_ATTRIBUTES, false},
      {FILE_WRITE_DATA, true}, {FILE_APPEND_DATA, true},
      {GENERIC_WRITE, true},   {GENERIC_ALL, true},
  };
  // Each access mask gets a fresh handle on /w. A non-writable handle's write answers 0 but leaves
  // done at its 999 sentinel, and its release answers 0. A writable handle reports 4 bytes and
  // orders a merged upload, because OPEN_EXISTING replaced nothing.
  for (const Case& c : cases) {
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"/w", c.access, OPEN_EXISTING, &info), 0);
    uint32_t done = 999;
    EXPECT_EQ(Write(u"/w", &info, 0, "data", &done), 0);
    EXPECT_EQ(done, c.writable ? 4u : 999u) << std::hex << c.access;
    EXPECT_EQ(Release(u"/w", &info), c.writable ? kMergedReply : 0)
        << std::hex << c.access;
  }
}

// ForgetHandle drops the handle and its edits but leaves the Context for the caller to close.
// Afterwards the view no longer treats the copy as the whole file. Releasing that Context finds no
// handle and answers 0.
TEST_F(TableTest, ForgetHandleUndoesTheRegistration) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Create(u"/gone", GENERIC_WRITE, CREATE_NEW, &info), 0);
  ASSERT_EQ(Write(u"/gone", &info, 0, "abc"), 0);
  TableRequest forget;
  forget.path = u"/gone";
  forget.fileInfo = &info;
  EXPECT_EQ(CallTable(kForgetHandle, forget), 0);
  EXPECT_NE(info.Context, 0u);  // the caller closes it
  EXPECT_FALSE(View(u"/gone", 0).wholeFile);
  EXPECT_EQ(Release(u"/gone", &info), 0);
}

}  // namespace
}  // namespace tessory
