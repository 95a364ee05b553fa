/*
 * Tests the name calls against real temporary folders: folders, deletes, moves, attributes,
 * security records, temporary names and emptying a folder. Most tests run a table of cases through
 * Attempt, which records the result and the last error of each call. NamesTest builds the same
 * small layout for every test, and cases within one test may depend on what earlier cases left. A
 * last test sets the umask to 0 and checks that every file and folder made gets a mode for the
 * user alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace {

using tessory::testing::ReadFileBytes;
using tessory::testing::TempDir;
using tessory::testing::WriteFileBytes;

// All three shares, so an open handle does not stand in the way of deleting its name.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Keeps the forward slashes, which ToOsPath accepts as separators.
std::u16string W(const std::string& osPath) { return Utf8ToUtf16(osPath); }

// lstat, so a link counts as present even when its target is gone.
bool Exists(const std::string& osPath) {
  struct stat info;
  return lstat(osPath.c_str(), &info) == 0;
}

// Only the permission bits, so expected values can be written as 0644 and the like. It gives 0
// when the name is missing.
mode_t ModeOf(const std::string& osPath) {
  struct stat info;
  return stat(osPath.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A read handle on an existing name. Callers pass FILE_FLAG_BACKUP_SEMANTICS to open a folder.
HANDLE OpenShared(const std::string& path, DWORD share, DWORD flags = 0) {
  return CreateFileW(W(path).c_str(), GENERIC_READ, share, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// A call on names, its result and its last error.
struct Outcome {
  bool ok;
  DWORD error;
};

template <typename Call>
Outcome Attempt(Call call) {
  // Cleared first, so a failure that sets no error shows up as ERROR_SUCCESS instead of an error
  // left by an earlier call.
  SetLastError(ERROR_SUCCESS);
  bool ok = call() != FALSE;
  return Outcome{ok, ok ? ERROR_SUCCESS : GetLastError()};
}

class NamesTest : public ::testing::Test {
 protected:
  // Each test starts from: empty folder "empty", folder "full" with one file, plain "file", and
  // "readonly" with mode 0444, which has no write bits.
  NamesTest() {
    std::filesystem::create_directory(dir_.Sub("empty"));
    std::filesystem::create_directory(dir_.Sub("full"));
    WriteFileBytes(dir_.Sub("full/inside"), "i");
    WriteFileBytes(dir_.Sub("file"), "f");
    WriteFileBytes(dir_.Sub("readonly"), "r");
    chmod(dir_.Sub("readonly").c_str(), 0444);
  }

  std::u16string P(const std::string& relative) const {
    return W(dir_.Sub(relative));
  }

  TempDir dir_{"win32-names"};
};

TEST_F(NamesTest, CreateAndRemoveFolders) {
  struct Case {
    const char* name;
    bool create;  // else remove
    std::string path;
    Outcome outcome;
  };
  // Runs in order: "create existing folder" needs "empty" before "remove empty" deletes it, and
  // the checks after the loop see what all cases left.
  const Case cases[] = {
      {"create new", true, "new", {true, 0}},
      {"create existing folder", true, "empty", {false, ERROR_ALREADY_EXISTS}},
      {"create on a file name", true, "file", {false, ERROR_ALREADY_EXISTS}},
      {"create in missing folder",
       true,
       "none/new",
       {false, ERROR_PATH_NOT_FOUND}},
      {"remove empty", false, "empty", {true, 0}},
      {"remove non-empty", false, "full", {false, ERROR_DIR_NOT_EMPTY}},
      {"remove missing", false, "none", {false, ERROR_FILE_NOT_FOUND}},
      {"remove in missing folder",
       false,
       "none/x",
       {false, ERROR_PATH_NOT_FOUND}},
      {"remove a file", false, "file", {false, ERROR_DIRECTORY}},
  };
  for (const auto& c : cases) {
    std::u16string path = P(c.path);
    Outcome got = Attempt([&] {
      return c.create ? CreateDirectoryW(path.c_str(), nullptr)
                      : RemoveDirectoryW(path.c_str());
    });
    EXPECT_EQ(got.ok, c.outcome.ok) << c.name;
    EXPECT_EQ(got.error, c.outcome.error) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("new")));
  EXPECT_FALSE(Exists(dir_.Sub("empty")));
  EXPECT_TRUE(Exists(dir_.Sub("full/inside")));
}

TEST_F(NamesTest, DeleteFile) {
  std::filesystem::create_symlink(dir_.Sub("file"), dir_.Sub("link"));
  struct Case {
    const char* name;
    std::string path;
    Outcome outcome;
  };
  const Case cases[] = {
      {"file", "file", {true, 0}},
      {"link, not its target", "link", {true, 0}},
      {"missing", "none", {false, ERROR_FILE_NOT_FOUND}},
      {"in missing folder", "none/x", {false, ERROR_PATH_NOT_FOUND}},
      {"folder", "empty", {false, ERROR_ACCESS_DENIED}},
      {"read-only", "readonly", {false, ERROR_ACCESS_DENIED}},
  };
  // Runs in order: "link" points at "file", which is gone by then.
  for (const auto& c : cases) {
    std::u16string path = P(c.path);
    Outcome got = Attempt([&] { return DeleteFileW(path.c_str()); });
    EXPECT_EQ(got.ok, c.outcome.ok) << c.name;
    EXPECT_EQ(got.error, c.outcome.error) << c.name;
  }
  EXPECT_FALSE(Exists(dir_.Sub("file")));
  EXPECT_FALSE(Exists(dir_.Sub("link")));
  EXPECT_TRUE(Exists(dir_.Sub("readonly")));
}

TEST_F(NamesTest, MoveOntoExistingAndMissingTargets) {
  struct Case {
    const char* name;
    bool ex;  // MoveFileExW, else MoveFileW
    DWORD flags;
    std::string source, target;  // made as files "S" and "T" when named so
    bool targetExists;
    Outcome outcome;
    std::string targetAfter;  // content of the target afterwards
  };
  const Case cases[] = {
      {"MoveFileW onto existing",
       false,
       0,
       "S",
       "T",
       true,
       {false, ERROR_ALREADY_EXISTS},
       "target"},
      {"MoveFileExW without replace",
       true,
       0,
       "S",
       "T",
       true,
       {false, ERROR_ALREADY_EXISTS},
       "target"},
      {"MoveFileExW replace",
       true,
       MOVEFILE_REPLACE_EXISTING,
       "S",
       "T",
       true,
       {true, 0},
       "source"},
      {"MoveFileW to a new name",
       false,
       0,
       "S",
       "T",
       false,
       {true, 0},
       "source"},
      {"replace onto a new name",
       true,
       MOVEFILE_REPLACE_EXISTING,
       "S",
       "T",
       false,
       {true, 0},
       "source"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so every case starts from only "S", and "T" when targetExists
    // says so.
    TempDir dir("win32-move");
    const std::string source = dir.Sub(c.source), target = dir.Sub(c.target);
    WriteFileBytes(source, "source");
    if (c.targetExists) WriteFileBytes(target, "target");
    Outcome got = Attempt([&] {
      return c.ex ? MoveFileExW(W(source).c_str(), W(target).c_str(), c.flags)
                  : MoveFileW(W(source).c_str(), W(target).c_str());
    });
    EXPECT_EQ(got.ok, c.outcome.ok) << c.name;
    EXPECT_EQ(got.error, c.outcome.error) << c.name;
    // A failed move must leave the target's content as it was. A successful one must leave the
    // source's content there.
    EXPECT_EQ(ReadFileBytes(target), c.targetAfter) << c.name;
    // The source name is gone exactly when the move succeeded.
    EXPECT_EQ(Exists(source), !c.outcome.ok) << c.name;
  }
}

TEST_F(NamesTest, MoveFailures) {
  struct Case {
    const char* name;
    std::string source, target;
    DWORD flags;
    DWORD error;
  };
  // None of these moves succeeds, so the fixture stays as it was, and the content checks after the
  // loop prove nothing was overwritten.
  const Case cases[] = {
      {"missing source", "none", "x", 0, ERROR_FILE_NOT_FOUND},
      {"source in missing folder", "none/x", "x", 0, ERROR_PATH_NOT_FOUND},
      {"target in missing folder", "file", "none/x", 0, ERROR_PATH_NOT_FOUND},
      {"replace a folder", "file", "empty", MOVEFILE_REPLACE_EXISTING,
       ERROR_ACCESS_DENIED},
      {"replace a read-only file", "file", "readonly",
       MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"folder onto a folder", "full", "empty", MOVEFILE_REPLACE_EXISTING,
       ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    Outcome got = Attempt([&] {
      return MoveFileExW(P(c.source).c_str(), P(c.target).c_str(), c.flags);
    });
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(dir_.Sub("file")), "f");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("readonly")), "r");

  // Folders move whole.
  ASSERT_TRUE(MoveFileW(P("full").c_str(), P("moved").c_str()));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("moved/inside")), "i");
}

// Deleting or renaming a name needs every open handle to share delete.
TEST_F(NamesTest, OpenHandlesGuardTheirNames) {
  struct Case {
    const char* name;
    std::string open;  // what is held open
    DWORD share;
    DWORD flags;
  };
  // Each handle shares read and write but not delete, so its name is guarded.
  const Case cases[] = {
      {"file", "file", FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
      {"folder", "empty", FILE_SHARE_READ | FILE_SHARE_WRITE,
       FILE_FLAG_BACKUP_SEMANTICS},
  };
  for (const auto& c : cases) {
    HANDLE held = OpenShared(dir_.Sub(c.open), c.share, c.flags);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.name;
    Outcome remove = Attempt([&] {
      // Only the folder case has flags, so flags choose between the folder and the file call.
      return c.flags ? RemoveDirectoryW(P(c.open).c_str())
                     : DeleteFileW(P(c.open).c_str());
    });
    EXPECT_FALSE(remove.ok) << c.name;
    EXPECT_EQ(remove.error, ERROR_SHARING_VIOLATION) << c.name;
    Outcome move = Attempt(
        [&] { return MoveFileW(P(c.open).c_str(), P("elsewhere").c_str()); });
    // Only the error is checked: any failure must come from the share check.
    EXPECT_EQ(move.error, ERROR_SHARING_VIOLATION) << c.name;
    // The replaced target of a move is guarded as well.
    WriteFileBytes(dir_.Sub("other"), "o");
    // For the folder case the target is a folder, which fails with ERROR_ACCESS_DENIED before the
    // share check, so only the failure is checked.
    Outcome replace = Attempt([&] {
      return MoveFileExW(P("other").c_str(), P(c.open).c_str(),
                         MOVEFILE_REPLACE_EXISTING);
    });
    EXPECT_FALSE(replace.ok) << c.name;
    CloseHandle(held);
  }
  // With delete sharing, the name can go while the handle stays open.
  HANDLE shared = OpenShared(dir_.Sub("file"), kShareAll);
  EXPECT_TRUE(DeleteFileW(P("file").c_str()));
  CloseHandle(shared);
}

TEST_F(NamesTest, ReadOnlyAttributeIsTheWriteBits) {
  // Starting point for the trace: 0664 to read-only gives 0444. Clearing gives 0644, since only
  // the owner's write bit comes back. FILE_ATTRIBUTE_ARCHIVE then changes nothing.
  chmod(dir_.Sub("file").c_str(), 0664);
  struct Case {
    const char* name;
    std::string path;
    DWORD attributes;
    mode_t modeAfter;
    DWORD reported;
  };
  const Case cases[] = {
      {"set read-only", "file", FILE_ATTRIBUTE_READONLY, 0444,
       FILE_ATTRIBUTE_READONLY},
      {"clear read-only", "file", FILE_ATTRIBUTE_NORMAL, 0644,
       FILE_ATTRIBUTE_ARCHIVE},
      {"archive keeps write bits", "file", FILE_ATTRIBUTE_ARCHIVE, 0644,
       FILE_ATTRIBUTE_ARCHIVE},
      {"read-only with others", "readonly",
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0444,
       FILE_ATTRIBUTE_READONLY},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SetFileAttributesW(P(c.path).c_str(), c.attributes)) << c.name;
    EXPECT_EQ(ModeOf(dir_.Sub(c.path)), c.modeAfter) << c.name;
    EXPECT_EQ(GetFileAttributesW(P(c.path).c_str()), c.reported) << c.name;
  }
  const mode_t folderMode = ModeOf(dir_.Sub("empty"));
  // Accepted and reported as done, but a folder's mode never changes.
  EXPECT_TRUE(SetFileAttributesW(P("empty").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ModeOf(dir_.Sub("empty")), folderMode) << "folders keep theirs";
  EXPECT_EQ(GetFileAttributesW(P("empty").c_str()), FILE_ATTRIBUTE_DIRECTORY);

  // Attributes 0 pass the parameter check and then fail at stat on the missing name.
  EXPECT_FALSE(SetFileAttributesW(P("none").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(P("none/x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(NamesTest, FileSecurityWithTheSmallBufferProtocol) {
  const std::string path = dir_.Sub("file");
  chmod(path.c_str(), 0640);
  const DWORD asked = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                      DACL_SECURITY_INFORMATION;

  DWORD needed = 0;
  // A null buffer of length 0 is the size query: it fails with ERROR_INSUFFICIENT_BUFFER and sets
  // `needed`.
  EXPECT_FALSE(GetFileSecurityW(W(path).c_str(), asked, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(needed, sizeof(PosixFileSecurity));

  alignas(PosixFileSecurity) unsigned char buffer[64];
  // 0xAB marks every byte, so any write shows. The 20-byte record leaves room after it in 64
  // bytes.
  memset(buffer, 0xAB, sizeof(buffer));
  // One byte short still fails, and `needed` is set again.
  EXPECT_FALSE(
      GetFileSecurityW(W(path).c_str(), asked, buffer, needed - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[0], 0xAB) << "nothing written into a short buffer";

  ASSERT_TRUE(
      GetFileSecurityW(W(path).c_str(), asked, buffer, needed, &needed));
  PosixFileSecurity record;
  memcpy(&record, buffer, sizeof(record));
  EXPECT_EQ(record.revision, 1);
  EXPECT_EQ(record.control, SE_SELF_RELATIVE);
  EXPECT_EQ(record.present, asked);
  EXPECT_EQ(record.ownerUid, getuid());
  EXPECT_EQ(record.groupGid, getgid());
  EXPECT_EQ(record.mode, 0640u);
  EXPECT_EQ(buffer[sizeof(record)], 0xAB) << "nothing written past the record";

  // Only what is asked for is filled in.
  ASSERT_TRUE(GetFileSecurityW(W(path).c_str(), DACL_SECURITY_INFORMATION,
                               buffer, sizeof(buffer), &needed));
  memcpy(&record, buffer, sizeof(record));
  EXPECT_EQ(record.present, DACL_SECURITY_INFORMATION);
  EXPECT_EQ(record.ownerUid, 0u);

  // A missing name fails at stat, before the buffer is looked at.
  EXPECT_FALSE(GetFileSecurityW(P("none").c_str(), asked, buffer,
                                sizeof(buffer), &needed));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamesTest, TempFileNames) {
  std::filesystem::create_directory(dir_.Sub("cache"));
  // The folder as the engine gives it, with backslashes.
  std::u16string folder = P("cache");
  for (char16_t& unit : folder) {
    if (unit == u'/') unit = u'\\';
  }
  char16_t name[MAX_PATH];
  // "Net_" is cut to its first three units, so the name starts with "Net".
  UINT first = GetTempFileNameW(folder.c_str(), u"Net_", 0, name);
  ASSERT_NE(first, 0u);
  const std::string made = Utf16ToUtf8(name);
  // Backslash separators, "Net", 1 to 4 uppercase hex digits and ".tmp". The captured digits must
  // equal the returned number.
  const std::regex pattern(".*\\\\cache\\\\Net([0-9A-F]{1,4})\\.tmp");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(made, match, pattern)) << made;
  EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), first);
  // Maps the returned name back to the folder on disk by its last component.
  const std::string onDisk =
      dir_.Sub("cache/" + made.substr(made.rfind('\\') + 1));
  ASSERT_TRUE(Exists(onDisk)) << "unique 0 creates the file";
  EXPECT_EQ(ReadFileBytes(onDisk), "");

  char16_t second[MAX_PATH];
  // The counter gives the next call a different start, and the first name is taken anyway, so the
  // number and the name differ.
  UINT other = GetTempFileNameW(folder.c_str(), u"Net_", 0, second);
  EXPECT_NE(other, first);
  EXPECT_NE(std::u16string(second), std::u16string(name));

  // A given number only names the file.
  EXPECT_EQ(GetTempFileNameW(P("cache").c_str(), u"ab", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::u16string(name), P("cache") + u"/ab1A2B.tmp");
  EXPECT_FALSE(Exists(dir_.Sub("cache/ab1A2B.tmp")));

  // A missing folder gives ERROR_DIRECTORY, not a not-found error.
  EXPECT_EQ(GetTempFileNameW(P("none").c_str(), u"Net_", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(NamesTest, DeleteFolderContentsKeepsTheFolderAndWhatLinksPointAt) {
  // Link targets live outside the folder being emptied, to show that links are removed and never
  // followed.
  TempDir outside("win32-outside");
  WriteFileBytes(outside.Sub("precious"), "p");
  std::filesystem::create_directory(outside.Sub("folder"));
  WriteFileBytes(outside.Sub("folder/kept"), "k");

  const std::string cache = dir_.Sub("cache");
  std::filesystem::create_directories(cache + "/a/b/c");
  WriteFileBytes(cache + "/top", "t");
  WriteFileBytes(cache + "/a/b/c/deep", "d");
  WriteFileBytes(cache + "/a/ro", "r");
  // A read-only file inside a writable folder can still be unlinked. The folder's own mode is what
  // matters.
  chmod((cache + "/a/ro").c_str(), 0444);
  // With 0500, "a/b" cannot have entries removed until RemoveInside adds the owner's write bit.
  chmod((cache + "/a/b").c_str(), 0500);
  std::filesystem::create_symlink(outside.Sub("precious"), cache + "/to-file");
  std::filesystem::create_symlink(outside.Sub("folder"), cache + "/a/to-dir");

  ASSERT_TRUE(DeleteFolderContents(W(cache).c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_TRUE(std::filesystem::is_empty(cache));
  EXPECT_EQ(ReadFileBytes(outside.Sub("precious")), "p");
  EXPECT_EQ(ReadFileBytes(outside.Sub("folder/kept")), "k");

  // Emptying a folder that is already empty succeeds.
  EXPECT_TRUE(DeleteFolderContents(W(cache).c_str())) << "already empty";

  // A name to keep stays only at the top: the same name deeper goes.
  std::filesystem::create_directories(cache + "/sub");
  WriteFileBytes(cache + "/.mark", "m");
  WriteFileBytes(cache + "/sub/.mark", "m");
  WriteFileBytes(cache + "/other", "o");
  // Only the top-level ".mark" stays. "sub/.mark" goes with "sub".
  ASSERT_TRUE(DeleteFolderContents(W(cache).c_str(), u".mark"));
  EXPECT_EQ(ReadFileBytes(cache + "/.mark"), "m");
  EXPECT_FALSE(std::filesystem::exists(cache + "/sub"));
  EXPECT_FALSE(std::filesystem::exists(cache + "/other"));
  // Opening the missing folder fails with the path-aware error.
  EXPECT_FALSE(DeleteFolderContents(P("none").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// What the program makes holds the user's data: for the user alone, also
// under a umask that would let others in.
TEST(PrivateFilesTest, FilesAndFoldersAreMadeForTheUserAlone) {
  TempDir dir("private");
  // With umask 0, the modes seen are exactly the ones the calls ask for. The umask is restored at
  // the end, and only EXPECTs come before it, so the end is always reached.
  const mode_t saved = umask(0);
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    mode_t mode;
  };
  // A write handle with no sharing, closed at once. The case passes only if both steps succeed.
  auto file = [](DWORD disposition, DWORD attributes) {
    return [=](const std::string& path) {
      HANDLE h = CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr,
                             disposition, attributes, nullptr);
      return h != INVALID_HANDLE_VALUE && CloseHandle(h) != FALSE;
    };
  };
  const Case cases[] = {
      {"new file", file(CREATE_NEW, 0), 0600},
      {"always", file(CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL), 0600},
      {"open always", file(OPEN_ALWAYS, 0), 0600},
      {"read-only file", file(CREATE_NEW, FILE_ATTRIBUTE_READONLY), 0400},
      {"folder",
       [](const std::string& path) {
         return CreateDirectoryW(W(path).c_str(), nullptr) != FALSE;
       },
       0700},
  };
  for (const Case& c : cases) {
    // The case name is the file name, so every case makes a new name: CREATE_ALWAYS and
    // OPEN_ALWAYS create here rather than open.
    const std::string path = dir.Sub(c.name);
    EXPECT_TRUE(c.make(path)) << c.name;
    EXPECT_EQ(ModeOf(path), c.mode) << c.name;
  }
  char16_t temp[MAX_PATH] = {};
  EXPECT_NE(GetTempFileNameW(W(dir.path()).c_str(), u"tq", 0, temp), 0u);
  // The file made by the temporary name search must get 0600 as well.
  EXPECT_EQ(ModeOf(Utf16ToUtf8(temp)), 0600u);
  umask(saved);
}

}  // namespace
