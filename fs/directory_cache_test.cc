/*
 * Tests IsBlank, IsFolder and EntrySize, and DirectoryCache's exact, case-sensitive key matching
 * in Lookup, Contains and Erase, as well as Clear's forgetting of listed folders. Each test builds
 * entries with the Entry helper and stores them into a fresh cache.
 */
#include "fs/directory_cache.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/text.h"

namespace tessory {
namespace {

// Splits size into the two 32-bit fields: 0x1'2345'6789 gives high 1 and low 0x23456789, which
// EntrySize joins back.
RemoteEntry Entry(const std::u16string& name, uint64_t size = 0,
                  DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  RemoteEntry entry{};
  CopyBounded(name, entry.cFileName, MAX_PATH);
  entry.dwFileAttributes = attributes;
  entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  entry.nFileSizeLow = static_cast<DWORD>(size);
  return entry;
}

TEST(RemoteEntryTest, BlankFolderAndSize) {
  EXPECT_TRUE(IsBlank(RemoteEntry{}));
  EXPECT_FALSE(IsBlank(Entry(u"a")));
  EXPECT_TRUE(IsFolder(Entry(u"d", 0, FILE_ATTRIBUTE_DIRECTORY)));
  EXPECT_FALSE(IsFolder(Entry(u"f")));
  EXPECT_EQ(EntrySize(Entry(u"big", 0x1'2345'6789ull)), 0x1'2345'6789ll);
}

// Names differ when their letter case differs: a lookup never answers with
// another spelling's entry.
TEST(DirectoryCacheTest, LookupMatchesExactly) {
  struct Case {
    const char* what;
    std::vector<std::u16string> keys;  // each stored with its own key as name
    std::u16string asked;
    std::u16string expectedKey;  // "" for a blank answer
  };
  // "no prefix match" shows that storing a child path does not make its parent path known.
  const Case cases[] = {
      {"exact among twins", {u"/foo", u"/FOO"}, u"/FOO", u"/FOO"},
      {"another case only", {u"/foo"}, u"/FOO", u""},
      {"folder in another case", {u"/docs/a.txt"}, u"/Docs/a.txt", u""},
      {"missing", {u"/a/b"}, u"/a/c", u""},
      {"no prefix match", {u"/docs/a.txt"}, u"/docs", u""},
  };
  for (const Case& c : cases) {
    DirectoryCache cache;
    // Each key is stored with itself as the entry's name, so the cFileName returned tells which
    // key answered.
    for (const auto& key : c.keys) cache.Store(key, Entry(key));
    // The "unset" value checks that Lookup writes canonical even when it finds nothing.
    std::u16string canonical = u"unset";
    RemoteEntry found = cache.Lookup(c.asked, &canonical);
    if (c.expectedKey.empty()) {
      EXPECT_TRUE(IsBlank(found)) << c.what;
      EXPECT_EQ(canonical, c.asked) << c.what;
    } else {
      EXPECT_EQ(std::u16string(found.cFileName), c.expectedKey) << c.what;
      EXPECT_EQ(canonical, c.expectedKey) << c.what;
    }
  }
}

TEST(DirectoryCacheTest, ContainsIsExact) {
  DirectoryCache cache;
  cache.Store(u"/foo", Entry(u"foo"));
  EXPECT_TRUE(cache.Contains(u"/foo"));
  EXPECT_FALSE(cache.Contains(u"/FOO"));
  EXPECT_FALSE(cache.Contains(u"/foo/"));
}

TEST(DirectoryCacheTest, StoreOverwritesEraseTakesOnlyThatKey) {
  DirectoryCache cache;
  cache.Store(u"/a", Entry(u"a", 1, FILE_ATTRIBUTE_DIRECTORY));
  cache.Store(u"/a/x", Entry(u"x", 2));
  // The file entry replaces the folder entry stored earlier under the same key.
  cache.Store(u"/a", Entry(u"a", 7));
  std::u16string canonical;
  EXPECT_EQ(EntrySize(cache.Lookup(u"/a", &canonical)), 7);

  // A differently cased key removes nothing, and removing /a leaves /a/x, since keys are
  // independent.
  EXPECT_EQ(cache.Erase(u"/A"), 0u);
  EXPECT_EQ(cache.Erase(u"/a"), 1u);
  EXPECT_EQ(cache.Erase(u"/a"), 0u);
  EXPECT_FALSE(cache.Contains(u"/a"));
  EXPECT_TRUE(cache.Contains(u"/a/x"));
}

TEST(DirectoryCacheTest, ClearForgetsEntriesAndListedFolders) {
  DirectoryCache cache;
  cache.Store(u"/a", Entry(u"a"));
  cache.MarkListed(u"/");
  cache.MarkListed(u"/docs");
  EXPECT_TRUE(cache.WasListed(u"/docs"));
  EXPECT_FALSE(cache.WasListed(u"/Docs"));
  cache.Clear();
  EXPECT_FALSE(cache.Contains(u"/a"));
  EXPECT_FALSE(cache.WasListed(u"/"));
  EXPECT_FALSE(cache.WasListed(u"/docs"));
}

}  // namespace
}  // namespace tessory
