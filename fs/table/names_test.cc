// DeleteLocal and RenameLocal.
#include <filesystem>

#include "fs/testing/table_test_support.h"
#include "platform/win32/error.h"

namespace tessory {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// A reported version of 6.2 counts as newer and 6.1 as older; newer systems answer
// kRemoteTreeReply for any folder and 0 for a missing file, older ones return the local removal's
// error.
TEST_F(TableTest, DeleteLocalByVersionAndWhatIsThere) {
  enum Setup { kFile, kMissingFile, kEmptyFolder, kFullFolder };
  struct Case {
    const char* what;
    Setup setup;
    bool newer;
    int reply;
  };
  const Case cases[] = {
      {"file, newer", kFile, true, 0},
      {"file, older", kFile, false, 0},
      {"missing file, newer", kMissingFile, true, 0},
      {"missing file, older", kMissingFile, false,
       static_cast<int>(ERROR_FILE_NOT_FOUND)},
      {"empty folder, newer", kEmptyFolder, true, kRemoteTreeReply},
      {"empty folder, older", kEmptyFolder, false, 0},
      {"full folder, newer", kFullFolder, true, kRemoteTreeReply},
      {"full folder, older", kFullFolder, false,
       static_cast<int>(ERROR_DIR_NOT_EMPTY)},
  };
  // The deleting handle's release lets the record go unless another handle
  // keeps it; the answer is the same either way.
  for (const bool anotherOpen : {false, true}) {
    for (const Case& c : cases) {
      const std::string what =
          std::string(c.what) + (anotherOpen ? ", another handle open" : "");
      SetReportedWindowsVersion(6, c.newer ? 2 : 1);
      const bool folder = c.setup == kEmptyFolder || c.setup == kFullFolder;
      // Folders are opened with no access, files for reading, so no case has a writing handle
      // whose edits would keep the record.
      const DWORD access = folder ? 0 : GENERIC_READ;
      DOKAN_FILE_INFO info{};
      info.IsDirectory = folder ? 1 : 0;  // as the host opens a folder
      ASSERT_EQ(Open(u"/x", access, OPEN_EXISTING, &info, folder), 0) << what;
      DOKAN_FILE_INFO other{};
      if (anotherOpen) {
        ASSERT_EQ(Open(u"/x", access, OPEN_EXISTING, &other, folder), 0);
      }
      // DeleteLocal runs after the deleting handle's release, as the host calls it, so without
      // another open handle the record may be gone.
      Release(u"/x", &info);
      // Removing the copy after the release makes DeleteFileW fail with ERROR_FILE_NOT_FOUND.
      if (c.setup == kMissingFile) fs::remove(Local("/x"));
      // A file inside makes RemoveDirectoryW fail with ERROR_DIR_NOT_EMPTY, so only this setup
      // leaves the folder behind.
      if (c.setup == kFullFolder) WriteFileBytes(Local("/x/inner"), "i");

      TableRequest request;
      request.path = u"/x";
      // Passing the handle lets DeleteLocal act when no record is left, taking the folder kind
      // from IsDirectory or from the cache copy's attributes.
      request.fileInfo = &info;
      EXPECT_EQ(CallTable(kDeleteLocal, request), c.reply) << what;
      EXPECT_EQ(fs::exists(Local("/x")), c.setup == kFullFolder) << what;
      if (anotherOpen) Release(u"/x", &other);
      fs::remove_all(Local("/x"));
      ResetForConnection();
    }
  }
}

// With no record and no handle given, DeleteLocal returns 0 before it touches the cache copy.
TEST_F(TableTest, DeleteLocalOfAnUnknownPathDoesNothing) {
  WriteFileBytes(Local("/stranger"), "s");
  TableRequest request;
  request.path = u"/stranger";
  EXPECT_EQ(CallTable(kDeleteLocal, request), 0);
  EXPECT_TRUE(fs::exists(Local("/stranger")));
}

class RenameTest : public TableTest {
 protected:
  // A nonzero desiredAccess makes RenameLocal use MoveFileExW with MOVEFILE_REPLACE_EXISTING; zero
  // makes it use MoveFileW, which refuses an existing target.
  int Rename(const std::u16string& from, const std::u16string& to,
             DOKAN_FILE_INFO* info, bool replace, bool* moved) {
    TableRequest request;
    request.path = from;
    request.newPath = to;
    request.desiredAccess = replace ? 1 : 0;
    request.fileInfo = info;
    request.movedOut = moved;
    return CallTable(kRenameLocal, request);
  }
};

TEST_F(RenameTest, MovesTheCacheCopyIntoNewFolders) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/a.txt", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"/a.txt", &info, 0, "content"), 0);
  // The test closes the cache handle itself before the move.
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info.Context)));
  bool moved = false;
  // The target's folders do not exist yet; the test expects the rename to make them.
  EXPECT_EQ(Rename(u"/a.txt", u"/sub/deeper/b.txt", &info, false, &moved), 0);
  EXPECT_TRUE(moved);
  EXPECT_EQ(info.Context, 0u);
  EXPECT_FALSE(fs::exists(Local("/a.txt")));
  EXPECT_EQ(ReadFileBytes(Local("/sub/deeper/b.txt")), "content");
  // The handle went with the rename: its edits no longer count for the old
  // name.
  EXPECT_EQ(View(u"/a.txt", 0).length, -1);
}

TEST_F(RenameTest, ExistingTargetNeedsTheReplaceFlag) {
  for (bool replace : {false, true}) {
    WriteFileBytes(Local("/target"), "old target");
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"/source", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
    ASSERT_EQ(Write(u"/source", &info, 0, "source"), 0);
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info.Context)));
    // Starting moved at the opposite of the expected value shows that RenameLocal writes it in
    // both cases.
    bool moved = !replace;
    const int reply = Rename(u"/source", u"/target", &info, replace, &moved);
    EXPECT_EQ(moved, replace);
    // The handle is dropped before the move is tried, so Context is 0 even when the move fails.
    EXPECT_EQ(info.Context, 0u);
    if (replace) {
      EXPECT_EQ(reply, 0);
      EXPECT_EQ(ReadFileBytes(Local("/target")), "source");
    } else {
      EXPECT_EQ(reply, static_cast<int>(ERROR_ALREADY_EXISTS));
      EXPECT_EQ(ReadFileBytes(Local("/target")), "old target");
      EXPECT_EQ(ReadFileBytes(Local("/source")), "source");
    }
    fs::remove(Local("/source"));
    ResetForConnection();
  }
}

TEST_F(RenameTest, WithoutTheRequestsHandleNothingMoves) {
  // The MoveFile callback must then not move anything back either.
  WriteFileBytes(Local("/other"), "another file's copy");
  DOKAN_FILE_INFO opened{};
  ASSERT_EQ(Open(u"/old", GENERIC_READ, OPEN_EXISTING, &opened), 0);
  DOKAN_FILE_INFO stranger{};
  // 12345 matches no handle's localHandle, so FindHandle finds nothing and RenameLocal returns 0
  // without clearing Context or moving a file.
  stranger.Context = 12345;
  bool moved = true;
  EXPECT_EQ(Rename(u"/old", u"/other", &stranger, true, &moved), 0);
  EXPECT_FALSE(moved);
  EXPECT_EQ(stranger.Context, 12345u);
  EXPECT_EQ(ReadFileBytes(Local("/other")), "another file's copy");
  moved = true;
  // A path with no record takes the same path: nothing moves and moved is cleared.
  EXPECT_EQ(Rename(u"/unknown", u"/other", &stranger, true, &moved), 0);
  EXPECT_FALSE(moved);
}

// The record stays under the old name, with no cache copy; once the NAS
// has that name again (put there by another client), a new open of it
// starts an empty copy, as for a name never opened.
TEST_F(RenameTest, TheOldNameOpensAfreshAfterTheMove) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"/r1", GENERIC_WRITE, OPEN_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"/r1", &info, 0, "content"), 0);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info.Context)));
  // A null movedOut is allowed; RenameLocal checks it before each write.
  ASSERT_EQ(Rename(u"/r1", u"/r2", &info, false, nullptr), 0);
  EXPECT_FALSE(fs::exists(Local("/r1")));
  DOKAN_FILE_INFO again{};
  // The test expects this open to succeed and leave an empty cache copy under the old name while
  // the moved copy keeps its content.
  ASSERT_EQ(Open(u"/r1", GENERIC_READ, OPEN_EXISTING, &again), 0);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(again.Context)));
  EXPECT_EQ(ReadFileBytes(Local("/r1")), "");
  EXPECT_EQ(ReadFileBytes(Local("/r2")), "content");
}

}  // namespace
}  // namespace tessory
