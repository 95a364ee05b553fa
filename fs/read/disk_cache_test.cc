#include "fs/read/disk_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

namespace stdfs = std::filesystem;

constexpr RemoteFacts kFacts{1000, 42};

class ReadDiskCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(1 << 20); }
  void Start(uint64_t capacity) {
    cache_.Reset(Utf8ToUtf16(Folder()), capacity);
  }
  std::string Folder() const { return dir_.Sub("reads"); }

  void Store(const std::u16string& path, int64_t offset, size_t length,
             const RemoteFacts& facts = kFacts) {
    cache_.Store(path, facts, offset, bytes_.data() + offset, length,
                 cache_.Changes());
  }
  // The bytes a hit delivers, or "miss".
  std::string Look(const std::u16string& path, int64_t offset, uint32_t count,
                   const RemoteFacts& facts = kFacts) {
    std::string out(count, '\0');
    uint32_t delivered = 0;
    if (!cache_.Lookup(path, facts, offset, count, out.data(), &delivered)) {
      return "miss";
    }
    out.resize(delivered);
    return out;
  }
  std::string Bytes(int64_t offset, size_t length) const {
    return bytes_.substr(offset, length);
  }
  // Files in the folder besides the marker.
  size_t FilesOnDisk() const {
    size_t count = 0;
    for (const auto& entry : stdfs::directory_iterator(Folder())) {
      count += entry.path().filename() != ".tessory-reads" ? 1 : 0;
    }
    return count;
  }

  testing::TempDir dir_{"read-disk"};
  std::string bytes_ = testing::PatternBytes(4 << 20, 5);
  ReadDiskCache cache_;
};

TEST_F(ReadDiskCacheTest, ServesExactlyWhatWasStoredAndNothingElse) {
  Store(u"/a", 100, 200);
  Store(u"/a", 300, 100);  // touches the first: one range [100, 400)
  Store(u"/a", 600, 400);  // up to the listed end
  struct Case {
    const char* what;
    int64_t offset;
    uint32_t count;
    std::string want;
  };
  const Case cases[] = {
      {"inside", 150, 50, Bytes(150, 50)},
      {"across the two stores", 250, 100, Bytes(250, 100)},
      {"the whole range", 100, 300, Bytes(100, 300)},
      {"before it", 50, 100, "miss"},
      {"past its end", 350, 100, "miss"},
      {"in the hole", 450, 10, "miss"},
      {"up to the listed end", 900, 100, Bytes(900, 100)},
      {"beyond the listed end is cut there", 900, 4096, Bytes(900, 100)},
      {"at the listed end", 1000, 10, "miss"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Look(u"/a", c.offset, c.count) == c.want) << c.what;
  }
  EXPECT_EQ(Look(u"/b", 150, 50), "miss");
  EXPECT_EQ(cache_.BytesKept(), 700u);
  EXPECT_EQ(FilesOnDisk(), 1u);
  EXPECT_EQ(stdfs::status(Folder()).permissions(), stdfs::perms::owner_all);
  for (const auto& entry : stdfs::directory_iterator(Folder())) {
    EXPECT_EQ(entry.status().permissions(),
              stdfs::perms::owner_read | stdfs::perms::owner_write);
  }
}

TEST_F(ReadDiskCacheTest, AnotherSizeOrTimeDropsTheFile) {
  const RemoteFacts other[] = {{1001, 42}, {1000, 43}};
  for (const RemoteFacts& facts : other) {
    Store(u"/a", 0, 500);
    ASSERT_TRUE(Look(u"/a", 0, 10) == Bytes(0, 10));
    EXPECT_EQ(Look(u"/a", 0, 10, facts), "miss");
    // Dropped, not only hidden: the old facts miss too now.
    EXPECT_EQ(Look(u"/a", 0, 10), "miss");
    EXPECT_EQ(cache_.FilesKept(), 0u);
    EXPECT_EQ(FilesOnDisk(), 0u);
    // A store for the new facts starts the file anew.
    Store(u"/a", 0, 100, facts);
    EXPECT_TRUE(Look(u"/a", 0, 100, facts) == Bytes(0, 100));
    EXPECT_EQ(cache_.BytesKept(), 100u);
    cache_.ClearAll();
  }
}

TEST_F(ReadDiskCacheTest, BytesFetchedAcrossAChangeAreNotKept) {
  const uint64_t before = cache_.Changes();
  cache_.Remove(u"/other");  // any change: the fetch may hold old bytes
  cache_.Store(u"/a", kFacts, 0, bytes_.data(), 100, before);
  EXPECT_EQ(Look(u"/a", 0, 10), "miss");
  EXPECT_EQ(cache_.FilesKept(), 0u);
}

TEST_F(ReadDiskCacheTest, AFillKeepsBytesOnlyBesideTheRangesOfItsCopy) {
  const auto fill = [&](const std::u16string& path, int64_t offset,
                        size_t length, const RemoteFacts& facts,
                        uint64_t changes) {
    return cache_.Fill(path, facts, offset, bytes_.data() + offset, length,
                       changes);
  };
  // A file the program's reads never kept is not started by a fill.
  EXPECT_FALSE(fill(u"/a", 0, 100, kFacts, cache_.Changes()));
  EXPECT_EQ(cache_.FilesKept(), 0u);
  Store(u"/a", 500, 100);
  int64_t begin = -1;
  int64_t end = -1;
  ASSERT_TRUE(cache_.FirstGap(u"/a", kFacts, 0, &begin, &end));
  EXPECT_EQ(std::make_pair(begin, end),
            std::make_pair(int64_t{0}, int64_t{500}));
  EXPECT_TRUE(fill(u"/a", 0, 500, kFacts, cache_.Changes()));
  ASSERT_TRUE(cache_.FirstGap(u"/a", kFacts, 0, &begin, &end));
  EXPECT_EQ(std::make_pair(begin, end),
            std::make_pair(int64_t{600}, int64_t{1000}));
  // Bytes fetched across a change, or for another copy, are refused; the
  // other copy's ranges are left alone.
  const uint64_t before = cache_.Changes();
  cache_.Remove(u"/other");
  EXPECT_FALSE(fill(u"/a", 600, 100, kFacts, before));
  EXPECT_FALSE(fill(u"/a", 600, 100, RemoteFacts{1001, 42}, cache_.Changes()));
  EXPECT_TRUE(Look(u"/a", 0, 600) == Bytes(0, 600));
  EXPECT_FALSE(cache_.FirstGap(u"/a", RemoteFacts{1001, 42}, 0, &begin, &end));
  EXPECT_TRUE(fill(u"/a", 600, 400, kFacts, cache_.Changes()));
  EXPECT_FALSE(cache_.FirstGap(u"/a", kFacts, 0, &begin, &end));  // whole
  EXPECT_TRUE(Look(u"/a", 0, 1000) == Bytes(0, 1000));
  // Once the program's ranges are gone (a write), a fill adds nothing.
  cache_.Remove(u"/a");
  EXPECT_FALSE(fill(u"/a", 0, 100, kFacts, cache_.Changes()));
  EXPECT_FALSE(cache_.FirstGap(u"/a", kFacts, 0, &begin, &end));
  EXPECT_EQ(cache_.FilesKept(), 0u);
}

TEST_F(ReadDiskCacheTest, RemoveDropsThePathAndWhatIsUnderIt) {
  const std::u16string paths[] = {u"/d",   u"/d/x", u"/d/e/y", u"/d-x",
                                  u"/d.x", u"/dd",  u"/e"};
  for (const std::u16string& path : paths) Store(path, 0, 10);
  cache_.Remove(u"/d");
  for (const std::u16string& path : paths) {
    const bool gone = path == u"/d" || path.rfind(u"/d/", 0) == 0;
    EXPECT_EQ(Look(path, 0, 10) == "miss", gone) << Utf16ToUtf8(path);
  }
  EXPECT_EQ(FilesOnDisk(), 4u);
  cache_.Remove(u"/");
  EXPECT_EQ(cache_.FilesKept(), 0u);
  EXPECT_EQ(FilesOnDisk(), 0u);
}

TEST_F(ReadDiskCacheTest, PastTheBudgetTheLeastRecentlyUsedFilesGo) {
  Start(3000);
  Store(u"/a", 0, 1000);
  Store(u"/b", 0, 1000);
  Store(u"/c", 0, 1000);
  ASSERT_NE(Look(u"/a", 0, 10), "miss");  // /b is now the least recent
  Store(u"/d", 0, 1000);
  EXPECT_EQ(Look(u"/b", 0, 10), "miss");
  for (const char16_t* kept : {u"/a", u"/c", u"/d"}) {
    EXPECT_NE(Look(kept, 0, 10), "miss") << Utf16ToUtf8(kept);
  }
  EXPECT_EQ(cache_.BytesKept(), 3000u);
  EXPECT_EQ(FilesOnDisk(), 3u);

  // A file that would pass the budget alone keeps what it has, and pushes
  // the others out to hold it.
  const RemoteFacts big{5000, 1};
  Store(u"/big", 0, 2500, big);
  Store(u"/big", 2500, 1000, big);
  EXPECT_TRUE(Look(u"/big", 0, 2500, big) == Bytes(0, 2500));
  EXPECT_EQ(Look(u"/big", 2500, 10, big), "miss");
  EXPECT_LE(cache_.BytesKept(), 3000u);
  EXPECT_EQ(cache_.FilesKept(), 1u);
}

TEST_F(ReadDiskCacheTest, TheIndexHasABoundOnRanges) {
  Start(uint64_t{1} << 30);
  const RemoteFacts facts{4 << 20, 1};
  // Every other 100 bytes: ranges that never merge.
  for (size_t i = 0; i < kReadDiskMaxRanges + 10; ++i) {
    Store(u"/holes", static_cast<int64_t>(i) * 200, 100, facts);
  }
  EXPECT_EQ(cache_.BytesKept(), kReadDiskMaxRanges * 100);
  EXPECT_TRUE(Look(u"/holes", 0, 100, facts) == Bytes(0, 100));
  EXPECT_EQ(Look(u"/holes", kReadDiskMaxRanges * 200, 100, facts), "miss");
  // Another file makes room by pushing the full one out.
  Store(u"/next", 0, 100, facts);
  EXPECT_NE(Look(u"/next", 0, 100, facts), "miss");
  EXPECT_EQ(Look(u"/holes", 0, 100, facts), "miss");
}

TEST_F(ReadDiskCacheTest, ADiskThatFailsOnlyKeepsTheFileOff) {
  Store(u"/a", 0, 500);
  // The file vanishes behind the cache: a miss, and the file is forgotten.
  for (const auto& entry : stdfs::directory_iterator(Folder())) {
    if (entry.path().filename() != ".tessory-reads") stdfs::remove(entry);
  }
  EXPECT_EQ(Look(u"/a", 0, 10), "miss");
  EXPECT_EQ(cache_.FilesKept(), 0u);
  // The folder vanishes: nothing is kept, nothing is served.
  stdfs::remove_all(Folder());
  Store(u"/b", 0, 500);
  EXPECT_EQ(Look(u"/b", 0, 10), "miss");
  EXPECT_EQ(cache_.FilesKept(), 0u);
  EXPECT_EQ(cache_.BytesKept(), 0u);
}

TEST_F(ReadDiskCacheTest, ResetEmptiesOnlyTheCachesOwnFolder) {
  Store(u"/a", 0, 500);
  // A file a previous run left, unknown to the index.
  testing::WriteFileBytes(Folder() + "/ff", "old bytes");
  Start(1 << 20);
  EXPECT_EQ(Look(u"/a", 0, 10), "miss");
  EXPECT_EQ(FilesOnDisk(), 0u);

  // Someone else's folder under that name: left as it is, the tier is off.
  const std::string theirs = dir_.Sub("theirs");
  stdfs::create_directories(theirs);
  testing::WriteFileBytes(theirs + "/keep.txt", "mine");
  cache_.Reset(Utf8ToUtf16(theirs), 1 << 20);
  Store(u"/a", 0, 500);
  EXPECT_EQ(Look(u"/a", 0, 10), "miss");
  EXPECT_EQ(testing::ReadFileBytes(theirs + "/keep.txt"), "mine");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(theirs),
                          stdfs::directory_iterator()),
            1);

  // A capacity of 0 is off too.
  Start(0);
  Store(u"/a", 0, 500);
  EXPECT_EQ(Look(u"/a", 0, 10), "miss");
}

TEST(ReadCacheFolderTest, SitsBesideTheCacheFolder) {
  EXPECT_EQ(ReadCacheFolderOf(u"/home/u/.local/share/Tessory_Cache"),
            u"/home/u/.local/share/Tessory_Cache_ReadCache");
  EXPECT_EQ(ReadCacheFolderOf(u"/x/cache/"), u"/x/cache_ReadCache");
  EXPECT_EQ(ReadCacheFolderOf(u""), u"");
}

}  // namespace
}  // namespace tessory
