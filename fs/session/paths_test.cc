/*
 * Checks how drive names become remote paths, parents and children, and lower-cased extensions
 * with the image test. It also checks which local folders the cache-path builders create inside a
 * temporary cache folder, and the FirstInside and IsWithin walk over a map keyed by remote path.
 */
#include "fs/session/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "fs/session/image_extensions.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

TEST(PathsTest, RemotePathParentAndChild) {
  EXPECT_EQ(ToRemotePath(u"\\"), u"/");
  EXPECT_EQ(ToRemotePath(u"\\a\\b.txt"), u"/a/b.txt");
  // Hangul has no unit in 0xDC80..0xDCFF, so the character-set rewrite leaves the name as it is.
  EXPECT_EQ(ToRemotePath(u"\\\ud55c\uae00\\x"), u"/\ud55c\uae00/x");

  struct Parent {
    std::u16string path, parent;
  };
  for (const Parent& c : {Parent{u"/a", u"/"}, Parent{u"/a/b", u"/a"},
                          Parent{u"/a/b/c.txt", u"/a/b"}, Parent{u"/", u"/"}}) {
    EXPECT_EQ(ParentOf(c.path), c.parent) << Utf16ToUtf8(c.path);
  }
  EXPECT_EQ(ChildPath(u"/", u"a"), u"/a");
  EXPECT_EQ(ChildPath(u"/a/b", u"c"), u"/a/b/c");
}

TEST(PathsTest, LowerExtensionAndImagePaths) {
  // Without Fill every extension numbers 0 and each case that expects an image fails.
  ImageExtensions().Fill();
  struct Case {
    std::u16string path, extension;
    bool image;
  };
  // Only the text after the last dot counts, even across a slash, so "/dir.png/file" yields
  // "png/file", which is not an image extension.
  const Case cases[] = {
      {u"/photo.JPG", u"jpg", true}, {u"/a.b/photo.jpeg", u"jpeg", true},
      {u"/x.ai", u"ai", true},       {u"/doc.jpg.txt", u"txt", false},
      {u"/noextension", u"", false}, {u"/dir.png/file", u"png/file", false},
      {u"/trailing.", u"", false},   {u"/Scan.TIFF", u"tiff", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LowerExtension(c.path), c.extension) << Utf16ToUtf8(c.path);
    EXPECT_EQ(IsImagePath(c.path), c.image) << Utf16ToUtf8(c.path);
  }
  EXPECT_EQ(ImageExtensions().Number(u"bmp"), 1);
  EXPECT_EQ(ImageExtensions().Number(u"ai"), 14);
  // Number does not lower-case its argument; only IsImagePath does, through LowerExtension.
  EXPECT_EQ(ImageExtensions().Number(u"BMP"), 0);
}

class CachePathTest : public ::testing::Test {
 protected:
  // Every cache-path function reads the process-wide session, so SetUp points cacheFolder at a
  // fresh folder and TearDown puts the old value back.
  void SetUp() override {
    std::filesystem::create_directory(dir_.Sub("cache"));
    saved_ = Session().cacheFolder;
    Session().cacheFolder = Utf8ToUtf16(dir_.Sub("cache"));
  }
  void TearDown() override { Session().cacheFolder = saved_; }

  std::u16string Local(const std::string& relative) const {
    return Utf8ToUtf16(dir_.Sub("cache") + relative);
  }

  testing::TempDir dir_{"paths"};
  std::u16string saved_;
};

TEST_F(CachePathTest, CachePathOfIsTheFolderFollowedByThePath) {
  EXPECT_EQ(CachePathOf(u"/a/b.txt"), Local("/a/b.txt"));
  EXPECT_EQ(CachePathOf(u"/"), Local(""));
  // CachePathOf only builds the text and creates nothing.
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("cache/a")));
}

TEST_F(CachePathTest, FilePathCreatesTheFoldersAboveOnly) {
  EXPECT_EQ(MakeCacheFilePath(u"/top.txt"), Local("/top.txt"));
  // The backslash becomes a slash and the empty component between the doubled slashes is dropped,
  // so only the folders a and a/b are made.
  EXPECT_EQ(MakeCacheFilePath(u"/a//b\\c.txt"), Local("/a/b/c.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("cache/a/b")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("cache/a/b/c.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("cache/top.txt")));
}

TEST_F(CachePathTest, FolderPathCreatesEveryComponent) {
  EXPECT_EQ(MakeCacheFolderPath(u"/a/b"), Local("/a/b"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("cache/a/b")));
  // For the root there is no component to append, so the cache folder itself comes back.
  EXPECT_EQ(MakeCacheFolderPath(u"/"), Local(""));
}

// A folder's names in a map keyed by path: the folder's own entry and
// names that only start with its text ("/a!b", "/ab") are not among them.
TEST(PathsTest, TheNamesInsideAFolderAreOneRunOfTheMap) {
  // "!" sorts before "/", so "/a!b" falls between "/a" and "/a/b". "/ab" sorts after "/a/z"
  // because "/" is smaller than "b".
  const std::map<std::u16string, int> names = {
      {u"/", 0},      {u"/a", 0},   {u"/a!b", 0}, {u"/a/b", 0},
      {u"/a/b/c", 0}, {u"/a/z", 0}, {u"/ab", 0},  {u"/b", 0}};
  struct Case {
    const char16_t* folder;
    std::vector<std::u16string> inside;
  };
  const Case cases[] = {
      {u"/a", {u"/a/b", u"/a/b/c", u"/a/z"}},
      {u"/a/b", {u"/a/b/c"}},
      {u"/ab", {}},
      {u"/missing", {}},
      {u"/",
       {u"/", u"/a", u"/a!b", u"/a/b", u"/a/b/c", u"/a/z", u"/ab", u"/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.folder));
    std::vector<std::u16string> inside;
    // For "/a" the walk starts at lower_bound("/a/"), which is "/a/b", and it stops at "/ab", the
    // first name IsWithin rejects.
    for (auto it = FirstInside(names, c.folder);
         it != names.end() && IsWithin(it->first, c.folder); ++it) {
      inside.push_back(it->first);
    }
    EXPECT_EQ(inside, c.inside);
  }
  EXPECT_TRUE(IsWithin(u"/a", u"/a"));
  EXPECT_FALSE(IsWithin(u"/a!b", u"/a"));
}

}  // namespace
}  // namespace tessory
