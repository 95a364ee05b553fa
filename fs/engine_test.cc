// The cache folder: adoption, the wipe, the default.
#include "fs/engine.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fs/session/mount_session.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::WriteFileBytes;

// Tests the cache folder: adoption of empty, missing, own, refused and overlong folders, the wipe
// that spares the marker, the claim held through a lock on the marker, and the default folder.
// Adoption writes the shared Session().cacheFolder, so each fixture test saves it in SetUp and
// puts it back in TearDown, and works only inside its own temporary directory. OtherClaim forks a
// child that holds the marker's lock through flock until End or its destructor kills it, which
// gives the claim tests a second process.
class CacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Session().cacheFolder; }
  void TearDown() override { Session().cacheFolder = saved_; }

  bool Adopt(const std::string& folder, std::u16string* error) {
    return AdoptCacheFolder(Utf8ToUtf16(folder), error);
  }

  testing::TempDir dir_{"cache-folder"};
  std::u16string saved_;
};

TEST_F(CacheFolderTest, AdoptsAnEmptyOrMissingFolderAndMarksIt) {
  for (const std::string& folder :
       {dir_.Sub("empty"), dir_.Sub("missing/with/parents")}) {
    // Only "empty" exists beforehand; the other folder must be made, parents included, by the
    // adoption itself.
    if (folder == dir_.Sub("empty")) fs::create_directory(folder);
    std::u16string error;
    // The trailing slash is dropped by normalization, so the expected cacheFolder below is the
    // folder without it.
    ASSERT_TRUE(Adopt(folder + "/", &error)) << Utf16ToUtf8(error);
    EXPECT_EQ(Session().cacheFolder, Utf8ToUtf16(folder));
    EXPECT_TRUE(fs::is_regular_file(folder + "/.tessory-cache"));
  }
}

TEST_F(CacheFolderTest, AdoptsItsOwnFolderWithItsContents) {
  const std::string folder = dir_.Sub("own");
  std::u16string error;
  ASSERT_TRUE(Adopt(folder, &error));
  WriteFileBytes(folder + "/left-over", "from the last run");
  // Cleared so the second adoption goes through the checks again; the marker from the first lets a
  // non-empty folder pass, and its contents stay.
  Session().cacheFolder.clear();
  ASSERT_TRUE(Adopt(folder, &error)) << Utf16ToUtf8(error);
  EXPECT_EQ(ReadFileBytes(folder + "/left-over"), "from the last run");
}

TEST_F(CacheFolderTest, RefusesWhatIsNotItsOwnAndTouchesNothing) {
  fs::create_directories(dir_.Sub("home/projects"));
  WriteFileBytes(dir_.Sub("home/notes.txt"), "the user's");
  fs::create_directories(dir_.Sub("subfolders-only/inner"));
  WriteFileBytes(dir_.Sub("a-file"), "not a folder");
  // dir_.Sub adds a separator, so this path is path + 1 + (limit - path) units, one over
  // kMaxCacheFolderLength; the longest allowed one below has one 'x' fewer.
  const std::string tooLong =
      dir_.Sub(std::string(kMaxCacheFolderLength - dir_.path().size(), 'x'));
  struct Case {
    std::string folder;
    const char* reason;  // a word of the message
  };
  // "/" stays "/" after normalization and is refused for holding entries without a marker;
  // "a-file" exists as a file, so the directory check after CreateFolders fails; "" fails the
  // absolute-path check.
  const Case cases[] = {
      {dir_.Sub("home"), "빈 폴더"},
      {dir_.Sub("subfolders-only"), "빈 폴더"},
      {"/", "빈 폴더"},
      {dir_.Sub("a-file"), "생성에 실패"},
      {tooLong, "너무 깁니다"},
      {"relative/cache", "절대 경로"},
      {"", "절대 경로"},
  };
  // A value no case uses, so any refusal that changed cacheFolder would show.
  Session().cacheFolder = u"/unchanged";
  for (const Case& c : cases) {
    std::u16string error;
    EXPECT_FALSE(Adopt(c.folder, &error)) << c.folder;
    EXPECT_NE(Utf16ToUtf8(error).find(c.reason), std::string::npos)
        << Utf16ToUtf8(error);
    EXPECT_EQ(Session().cacheFolder, u"/unchanged");
  }
  EXPECT_EQ(ReadFileBytes(dir_.Sub("home/notes.txt")), "the user's");
  EXPECT_TRUE(fs::is_directory(dir_.Sub("home/projects")));
  EXPECT_FALSE(fs::exists(dir_.Sub("home/.tessory-cache")));
  EXPECT_FALSE(fs::exists(dir_.Sub("subfolders-only/.tessory-cache")));
  EXPECT_EQ(ReadFileBytes(dir_.Sub("a-file")), "not a folder");
  // The length check comes before CreateFolders, and the absolute-path check before both, so
  // neither folder was made.
  EXPECT_FALSE(fs::exists(tooLong));
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(CacheFolderTest, LongestAllowedFolderIsAdopted) {
  const std::string longest = dir_.Sub(
      std::string(kMaxCacheFolderLength - dir_.path().size() - 1, 'x'));
  ASSERT_EQ(longest.size(), kMaxCacheFolderLength);
  std::u16string error;
  EXPECT_TRUE(Adopt(longest, &error)) << Utf16ToUtf8(error);
}

TEST_F(CacheFolderTest, WipeEmptiesOnlyAMarkedFolderAndKeepsTheMarker) {
  const std::string folder = dir_.Sub("cache");
  std::u16string error;
  ASSERT_TRUE(Adopt(folder, &error));
  WriteFileBytes(folder + "/a.txt", "a");
  fs::create_directories(folder + "/d/e");
  WriteFileBytes(folder + "/d/e/f", "f");
  // Removes the file and the nested folders, the marker excepted.
  WipeCacheFolder(false);
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(folder)) {
    left.push_back(item.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{".tessory-cache"});

  // A folder that lost its marker (or was never the program's) is left as
  // it is.
  fs::remove(folder + "/.tessory-cache");
  WriteFileBytes(folder + "/user.txt", "u");
  // Without the marker HasMarker is false, so the wipe returns before deleting anything.
  WipeCacheFolder(true);
  EXPECT_EQ(ReadFileBytes(folder + "/user.txt"), "u");
  Session().cacheFolder.clear();
  // An empty cacheFolder also returns early, touching no folder.
  WipeCacheFolder(true);  // no folder at all: nothing happens
}

// Another process that locks the folder's marker as a second mount's claim
// does (flock(1) holds it), until ended.
class OtherClaim final {
 public:
  // The child's stdout is the pipe; "echo y" runs only once flock -n holds the lock, so a child
  // that fails to lock or to exec writes nothing and claimed_ stays false.
  explicit OtherClaim(const std::string& folder) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // ended with everything it started
      dup2(ready[1], 1);
      const std::string marker = folder + "/.tessory-cache";
      execl("/usr/bin/flock", "flock", "-n", "-o", marker.c_str(), "/bin/sh",
            "-c", "echo y; exec sleep 60", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Closing the parent's write end lets read return 0, instead of blocking, when the child exits
    // without writing.
    close(ready[1]);
    char answer = 0;
    claimed_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~OtherClaim() { End(); }
  OtherClaim(const OtherClaim&) = delete;
  OtherClaim& operator=(const OtherClaim&) = delete;

  bool claimed() const { return claimed_; }
  void End() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    // Reaped before returning, so the lock is gone when the next claim is tried.
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  bool claimed_ = false;
};

TEST_F(CacheFolderTest, AFolderClaimedByAnotherMountIsNeitherTakenNorEmptied) {
  const std::string folder = dir_.Sub("claimed");
  std::u16string error;
  ASSERT_TRUE(Adopt(folder, &error));
  WriteFileBytes(folder + "/unsent.bin", "the other mount's writes");
  {
    // The marker as the other mount's claim left it.
    WriteFileBytes(folder + "/.tessory-cache",
                   ReadFileBytes(folder + "/.tessory-cache") +
                       "In use by: process 4242, drive Q at /home/u/Q\n");
    OtherClaim other(folder);
    ASSERT_TRUE(other.claimed());
    // LockMarker fails while the child holds the lock, so this process gets no claim.
    EXPECT_FALSE(ClaimCacheFolder(u'Y', &error));
    // The refusal names who holds the folder, and the folder.
    const std::string text = Utf16ToUtf8(error);
    EXPECT_NE(text.find("(process 4242, drive Q at /home/u/Q)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(folder), std::string::npos) << text;
    // MayEmpty's probe fails on the held lock, so the other mount's file survives.
    WipeCacheFolder(true);
    EXPECT_EQ(ReadFileBytes(folder + "/unsent.bin"),
              "the other mount's writes");
    // The other process's end ends its claim.
    other.End();
    ASSERT_TRUE(ClaimCacheFolder(u'Y', &error)) << Utf16ToUtf8(error);
  }
  // Claimed here: a second claim of this process keeps it, the wipe
  // empties, and another process is refused until the claim is given up.
  EXPECT_TRUE(ClaimCacheFolder(u'Y', &error));
  // This process's own claim lets MayEmpty pass, so the wipe empties the folder.
  WipeCacheFolder(true);
  EXPECT_FALSE(fs::exists(folder + "/unsent.bin"));
  const std::string marker = ReadFileBytes(folder + "/.tessory-cache");
  EXPECT_NE(marker.find("In use by: process " +
                        std::to_string(testing::CurrentProcessId()) +
                        ", drive Y at "),
            std::string::npos)
      << marker;
  // A second process cannot lock the marker while this claim lasts.
  EXPECT_FALSE(OtherClaim(folder).claimed());
  // Rewrites the marker without the holder line, then closes the handle, freeing the lock.
  ReleaseCacheFolder();
  EXPECT_EQ(ReadFileBytes(folder + "/.tessory-cache").find("In use by"),
            std::string::npos);
  EXPECT_TRUE(OtherClaim(folder).claimed());
}

TEST(DefaultCacheFolderTest, IsTheApplicationDataFolderPlusTheName) {
  char16_t base[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE,
                             nullptr, 0, base),
            S_OK);
  const std::u16string folder = DefaultCacheFolder();
  EXPECT_EQ(folder, std::u16string(base) + u"/Tessory_Cache");
  // DefaultCacheFolder normalizes its result, so no backslash remains.
  EXPECT_EQ(folder.find(u'\\'), std::u16string::npos);
}

}  // namespace
}  // namespace tessory
