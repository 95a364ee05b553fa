/*
 * Tests ReadChunkCache on files whose bytes are a pattern of their offset. The tests cover a hit
 * only when one chunk covers the whole range, cutting the count at the remote size, the latest
 * covering chunk winning, stores with a prefix, emptying when the budget is reached, and Remove
 * taking only the exact path.
 */
#include "fs/read/chunk_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace tessory {
namespace {

// Bytes whose value tells their offset in a file (mod 251) and a tag.
std::string Bytes(int64_t offset, size_t length, char tag = 0) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    // A nonzero tag shifts every byte, so two stores of the same range hold different bytes.
    bytes[i] = static_cast<char>((offset + i) % 251 + tag);
  }
  return bytes;
}

void Store(ReadChunkCache& cache, const std::u16string& path, int64_t offset,
           const std::string& bytes) {
  cache.Store(path, offset, bytes.data(), bytes.size());
}

TEST(ReadChunkCacheTest, HitOnlyWhenOneChunkCoversTheWholeRange) {
  struct Case {
    const char* what;
    int64_t offset;
    uint32_t length;
    bool hit;
  };
  // Chunks [1000, 2000) and [2000, 3000).
  const Case cases[] = {
      {"start of a chunk", 1000, 10, true},
      {"whole chunk", 1000, 1000, true},
      {"end of a chunk", 1990, 10, true},
      {"inside the second", 2500, 500, true},
      {"before the first", 990, 20, false},
      {"straddles both chunks", 1990, 20, false},
      {"past the last chunk", 2990, 20, false},
      {"beyond every chunk", 5000, 1, false},
  };
  ReadChunkCache cache;
  Store(cache, u"/f", 1000, Bytes(1000, 1000));
  Store(cache, u"/f", 2000, Bytes(2000, 1000));
  for (const Case& c : cases) {
    // The output and the count are pre-filled with sentinels, so a miss can be shown to leave both
    // untouched.
    std::string out(c.length, '\x7f');
    uint32_t count = 12345;
    EXPECT_EQ(cache.Lookup(u"/f", c.offset, c.length, 0, out.data(), &count),
              c.hit)
        << c.what;
    // A remoteSize of 0 is passed as unknown, so a hit delivers the full length and no cut
    // applies.
    if (c.hit) {
      EXPECT_EQ(count, c.length) << c.what;
      EXPECT_EQ(out, Bytes(c.offset, c.length)) << c.what;
    } else {
      EXPECT_EQ(count, 12345u) << c.what;
      EXPECT_EQ(out, std::string(c.length, '\x7f')) << c.what;
    }
  }
}

TEST(ReadChunkCacheTest, CountIsCutAtTheRemoteSize) {
  struct Case {
    int64_t remoteSize;
    int64_t offset;
    uint32_t length;
    uint32_t count;
  };
  // Case {120, 100, 50, 20} is cut because 100 + 50 passes 120, which leaves 120 - 100 = 20 bytes.
  // The case at offset 100 with size 100 delivers 0 bytes, yet still counts as a hit.
  const Case cases[] = {
      {0, 100, 50, 50},     // size unknown: the whole request
      {1000, 100, 50, 50},  // well inside
      {150, 100, 50, 50},   // ends exactly at the end
      {120, 100, 50, 20},   // cut at the end
      {100, 100, 50, 0},    // starts at the end
  };
  ReadChunkCache cache;
  Store(cache, u"/f", 0, Bytes(0, 1000));
  for (const Case& c : cases) {
    std::string out(c.length, '\0');
    uint32_t count = 999;
    ASSERT_TRUE(cache.Lookup(u"/f", c.offset, c.length, c.remoteSize,
                             out.data(), &count));
    EXPECT_EQ(count, c.count) << "size " << c.remoteSize;
    EXPECT_EQ(out.substr(0, c.count), Bytes(c.offset, c.count));
  }
}

TEST(ReadChunkCacheTest, TheLastCoveringChunkHasTheFinalSay) {
  ReadChunkCache cache;
  Store(cache, u"/f", 0, Bytes(0, 100, 1));
  // This has the same offset and length as the store above, so both chunks cover [5, 15) and the
  // later one, tag 2, must be the one read.
  Store(cache, u"/f", 0, Bytes(0, 100, 2));
  std::string out(10, '\0');
  uint32_t count = 0;
  ASSERT_TRUE(cache.Lookup(u"/f", 5, 10, 0, out.data(), &count));
  EXPECT_EQ(out, Bytes(5, 10, 2));
}

TEST(ReadChunkCacheTest, StoreWithPrefix) {
  ReadChunkCache cache;
  const std::string prefix = "head";
  const std::string data = "tail-and-more";
  // Length 8 with a 4-byte prefix gives "head" followed by the first 4 bytes of data, so
  // "-and-more" is never read. The chunk counts as 8 bytes.
  cache.Store(u"/f", 40, data.data(), 8, prefix.data(), prefix.size());
  EXPECT_EQ(cache.TotalStored(), 8u);
  std::string out(8, '\0');
  uint32_t count = 0;
  ASSERT_TRUE(cache.Lookup(u"/f", 40, 8, 0, out.data(), &count));
  EXPECT_EQ(out, "headtail");
  // A 9-byte request runs past the 8-byte chunk and misses.
  EXPECT_FALSE(cache.Lookup(u"/f", 40, 9, 0, out.data(), &count));
}

TEST(ReadChunkCacheTest, BudgetReachedEmptiesEverythingThenStoresAgain) {
  ReadChunkCache cache;
  const std::string block = Bytes(0, 1024000);
  // Ten stores reach the budget exactly; the check comes before adding.
  for (int i = 0; i < 10; ++i) {
    // Ten blocks of 1024000 bytes alternate between two paths. Every check sees a total below the
    // budget, so all ten are stored.
    Store(cache, i % 2 ? u"/a" : u"/b", i * 1024000ll, block);
  }
  EXPECT_EQ(cache.TotalStored(), kReadChunkCacheCapacity);
  // This store finds the total at the budget, so it empties the cache and does not store its own
  // bytes.
  Store(cache, u"/c", 0, "dropped");
  EXPECT_EQ(cache.TotalStored(), 0u);
  std::string out(1, '\0');
  uint32_t count = 0;
  EXPECT_FALSE(cache.Lookup(u"/a", 1024000, 1, 0, out.data(), &count));
  EXPECT_FALSE(cache.Lookup(u"/b", 0, 1, 0, out.data(), &count));
  EXPECT_FALSE(cache.Lookup(u"/c", 0, 1, 0, out.data(), &count));

  Store(cache, u"/c", 0, "kept");
  EXPECT_EQ(cache.TotalStored(), 4u);
  EXPECT_TRUE(cache.Lookup(u"/c", 0, 1, 0, out.data(), &count));
}

TEST(ReadChunkCacheTest, BudgetMayBeExceededByOneChunk) {
  ReadChunkCache cache;
  // The total is one byte under the budget, so the next store still passes the check. It then adds
  // 100 bytes and ends 99 above the budget.
  Store(cache, u"/a", 0, Bytes(0, kReadChunkCacheCapacity - 1));
  Store(cache, u"/a", 0, Bytes(0, 100));
  EXPECT_EQ(cache.TotalStored(), kReadChunkCacheCapacity + 99);
}

TEST(ReadChunkCacheTest, RemoveTakesThatExactPathAndKeepsTheTotal) {
  ReadChunkCache cache;
  Store(cache, u"/docs/a.txt", 0, "abc");
  Store(cache, u"/docs/b.txt", 0, "def");
  // The uppercase path is not the stored key, so nothing is removed.
  cache.Remove(u"/DOCS/A.TXT");
  std::string out(3, '\0');
  uint32_t count = 0;
  EXPECT_TRUE(cache.Lookup(u"/docs/a.txt", 0, 3, 0, out.data(), &count));
  cache.Remove(u"/docs/a.txt");
  EXPECT_FALSE(cache.Lookup(u"/docs/a.txt", 0, 3, 0, out.data(), &count));
  EXPECT_TRUE(cache.Lookup(u"/docs/b.txt", 0, 3, 0, out.data(), &count));
  // Both 3-byte stores still count, even though /docs/a.txt was removed.
  EXPECT_EQ(cache.TotalStored(), 6u);
  cache.ClearAll();
  EXPECT_EQ(cache.TotalStored(), 0u);
  EXPECT_FALSE(cache.Lookup(u"/docs/b.txt", 0, 3, 0, out.data(), &count));
}

}  // namespace
}  // namespace tessory
