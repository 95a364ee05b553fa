#include "fs/listing/directory_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/text.h"

namespace tessory {
namespace {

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
    std::vector<std::u16string> keys;  // each stored under its own name
    std::u16string asked;
    std::u16string expectedKey;  // "" for a blank answer
  };
  const Case cases[] = {
      {"exact among twins", {u"/foo", u"/FOO"}, u"/FOO", u"/FOO"},
      {"another case only", {u"/foo"}, u"/FOO", u""},
      {"folder in another case", {u"/docs/a.txt"}, u"/Docs/a.txt", u""},
      {"missing", {u"/a/b"}, u"/a/c", u""},
      {"no prefix match", {u"/docs/a.txt"}, u"/docs", u""},
  };
  for (const Case& c : cases) {
    DirectoryCache cache;
    auto nameOf = [](const std::u16string& key) {
      return key.substr(key.rfind(u'/') + 1);
    };
    for (const auto& key : c.keys) cache.Store(key, Entry(nameOf(key)));
    std::u16string canonical = u"unset";
    RemoteEntry found = cache.Lookup(c.asked, &canonical);
    if (c.expectedKey.empty()) {
      EXPECT_TRUE(IsBlank(found)) << c.what;
      EXPECT_EQ(canonical, c.asked) << c.what;
    } else {
      EXPECT_EQ(std::u16string(found.cFileName), nameOf(c.expectedKey))
          << c.what;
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
  cache.Store(u"/a", Entry(u"a", 7));
  std::u16string canonical;
  EXPECT_EQ(EntrySize(cache.Lookup(u"/a", &canonical)), 7);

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

// A young listing of a folder that shows no name stands in for a new one;
// one that shows a name, is old, or came along with a move does not.
TEST(DirectoryCacheTest, AYoungEmptyListingIsKnownAsSuch) {
  DirectoryCache cache;
  cache.MarkListed(u"/");
  cache.Store(u"/e", Entry(u"e"));
  cache.MarkListed(u"/e");
  cache.Store(u"/f", Entry(u"f"));
  cache.MarkListed(u"/f");
  cache.Store(u"/f/x", Entry(u"x"));
  EXPECT_TRUE(cache.ListedEmptyWithin(u"/e", 60000));
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/f", 60000));
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/", 60000));
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/never", 60000));
  cache.EraseTree(u"/f/x");  // removed through the drive
  EXPECT_TRUE(cache.ListedEmptyWithin(u"/f", 60000));
  cache.MoveTree(u"/f", u"/g");
  EXPECT_TRUE(cache.WasListed(u"/g"));
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/g", 60000));
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/f", 60000));
  cache.EraseTree(u"/e");
  EXPECT_FALSE(cache.ListedEmptyWithin(u"/e", 60000));
}

// A folder the drive made stays trusted while the drive keeps changing it:
// each change within the window starts the window again; a folder it did
// not make, or one whose window has passed, is not revived by a change.
TEST(DirectoryCacheTest, TheDrivesOwnChangesKeepAMadeFolderTrusted) {
  using std::chrono::milliseconds;
  DirectoryCache cache;
  for (const char16_t* folder : {u"/made", u"/listed"}) {
    cache.MarkListed(folder);
  }
  cache.MarkMade(u"/made");
  constexpr uint32_t kWindow = 1000;
  for (int change = 0; change < 4; ++change) {
    std::this_thread::sleep_for(milliseconds(kWindow / 5));
    cache.NoteOwnChangeIn(u"/made", kWindow);
    cache.NoteOwnChangeIn(u"/listed", kWindow);
  }
  EXPECT_TRUE(cache.MadeAndListedWithin(u"/made", kWindow, nullptr));
  EXPECT_FALSE(cache.MadeAndListedWithin(u"/listed", kWindow, nullptr));
  std::this_thread::sleep_for(milliseconds(kWindow + 100));
  cache.NoteOwnChangeIn(u"/made", kWindow);
  EXPECT_FALSE(cache.MadeAndListedWithin(u"/made", kWindow, nullptr));
}

constexpr uint64_t kSecond = 10000000;  // 100-ns steps
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kDay = 24 * 60 * kMinute;
// 2020-01-02 00:00:00 UTC.
constexpr uint64_t kJan2 = (1577923200ULL + 11644473600ULL) * kSecond;

FILETIME Time(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t WriteTicks(const RemoteEntry& entry) {
  return (uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32) |
         entry.ftLastWriteTime.dwLowDateTime;
}

RemoteEntry Listed(uint64_t ticks, uint64_t size) {
  RemoteEntry entry = Entry(u"f", size);
  entry.ftLastWriteTime = entry.ftLastAccessTime = entry.ftCreationTime =
      Time(ticks);
  return entry;
}

TEST(DirectoryCacheTest, ASetTimeOutlivesListingsThatAgreeToTheirGrain) {
  // Set: 03:04:05.1234567 on a file of 10 bytes; the NAS keeps 03:04:05.
  const uint64_t set =
      kJan2 + 3 * 60 * kMinute + 4 * kMinute + 5 * kSecond + 1234567;
  struct Case {
    const char* what;
    uint64_t listed;
    uint64_t size;
    bool kept;
  };
  const Case cases[] = {
      {"seconds (MLSD)", kJan2 + 184 * kMinute + 5 * kSecond, 10, true},
      {"minutes (LIST, recent)", kJan2 + 184 * kMinute, 10, true},
      {"days (LIST, older)", kJan2, 10, true},
      {"another second", kJan2 + 184 * kMinute + 6 * kSecond, 10, false},
      {"another minute", kJan2 + 185 * kMinute, 10, false},
      {"another day", kJan2 + kDay, 10, false},
      {"another size", kJan2 + 184 * kMinute + 5 * kSecond, 11, false},
  };
  for (const Case& c : cases) {
    DirectoryCache cache;
    cache.Store(u"/f", Listed(kJan2 - kDay, 10));
    cache.SetWriteTime(u"/f", Time(set));
    EXPECT_EQ(WriteTicks(cache.Lookup(u"/f", nullptr)), set) << c.what;
    const RemoteEntry stored = cache.Store(u"/f", Listed(c.listed, c.size));
    const uint64_t shown = c.kept ? set : c.listed;
    EXPECT_EQ(WriteTicks(stored), shown) << c.what;
    EXPECT_EQ(WriteTicks(cache.Lookup(u"/f", nullptr)), shown) << c.what;
    EXPECT_EQ(stored.ftLastAccessTime.dwLowDateTime, Time(shown).dwLowDateTime)
        << c.what;
    // A listing that disagreed ended it: the next one is shown as listed,
    // even one that agrees.
    const uint64_t again = kJan2 + 184 * kMinute;
    EXPECT_EQ(WriteTicks(cache.Store(u"/f", Listed(again, 10))),
              c.kept ? set : again)
        << c.what;
  }
}

TEST(DirectoryCacheTest, ASetTimeFollowsARenameAndEndsWithItsName) {
  const uint64_t set = kJan2 + 5 * kSecond;
  DirectoryCache cache;
  cache.Store(u"/.f.tmp", Listed(kJan2 + kDay, 3));
  cache.SetWriteTime(u"/.f.tmp", Time(set));
  cache.MoveTree(u"/.f.tmp", u"/f");
  EXPECT_EQ(WriteTicks(cache.Store(u"/f", Listed(kJan2, 3))), set);
  // Erase and Clear forget it.
  cache.Erase(u"/f");
  EXPECT_EQ(WriteTicks(cache.Store(u"/f", Listed(kJan2, 3))), kJan2);
  cache.SetWriteTime(u"/f", Time(set));
  cache.Clear();
  EXPECT_EQ(WriteTicks(cache.Store(u"/f", Listed(kJan2, 3))), kJan2);
}

// A rename or a removal made through the drive moves or forgets the name
// with everything under it, and nothing else; names that sort between a
// folder and its contents ("/d!x") included.
TEST(DirectoryCacheTest, TreeChangesTakeEverythingUnderTheNameAndNothingElse) {
  DirectoryCache cache;
  const RemoteEntry folder = Entry(u"d", 0, FILE_ATTRIBUTE_DIRECTORY);
  cache.Store(u"/d", folder);
  cache.Store(u"/d/a", Listed(kJan2, 3));
  cache.Store(u"/d/sub", Entry(u"sub", 0, FILE_ATTRIBUTE_DIRECTORY));
  cache.Store(u"/d/sub/b", Entry(u"b", 7));
  cache.Store(u"/d!x", Entry(u"d!x", 1));
  cache.Store(u"/dd/c", Entry(u"c", 2));
  cache.Store(u"/t", Entry(u"t", 0, FILE_ATTRIBUTE_DIRECTORY));
  cache.Store(u"/t/old", Entry(u"old", 4));
  cache.MarkListed(u"/d");
  cache.MarkListed(u"/d/sub");
  cache.MarkListed(u"/t");
  const uint64_t set = kJan2 + 5 * kSecond;
  cache.SetWriteTime(u"/d/a", Time(set));

  cache.MoveTree(u"/d", u"/t");
  EXPECT_EQ(std::u16string(cache.Lookup(u"/t", nullptr).cFileName), u"t");
  EXPECT_TRUE(IsFolder(cache.Lookup(u"/t", nullptr)));
  EXPECT_EQ(EntrySize(cache.Lookup(u"/t/sub/b", nullptr)), 7);
  EXPECT_FALSE(cache.Contains(u"/t/old"));  // the replaced folder's
  for (const char16_t* gone : {u"/d", u"/d/a", u"/d/sub", u"/d/sub/b"}) {
    EXPECT_FALSE(cache.Contains(gone)) << Utf16ToUtf8(gone);
  }
  EXPECT_TRUE(cache.WasListed(u"/t") && cache.WasListed(u"/t/sub"));
  EXPECT_FALSE(cache.WasListed(u"/d") || cache.WasListed(u"/d/sub"));
  EXPECT_EQ(WriteTicks(cache.Store(u"/t/a", Listed(kJan2, 3))), set);
  EXPECT_TRUE(cache.Contains(u"/d!x") && cache.Contains(u"/dd/c"));

  cache.EraseTree(u"/t");
  for (const char16_t* gone : {u"/t", u"/t/a", u"/t/sub", u"/t/sub/b"}) {
    EXPECT_FALSE(cache.Contains(gone)) << Utf16ToUtf8(gone);
  }
  EXPECT_FALSE(cache.WasListed(u"/t") || cache.WasListed(u"/t/sub"));
  EXPECT_EQ(WriteTicks(cache.Store(u"/t/a", Listed(kJan2, 3))), kJan2);
  EXPECT_TRUE(cache.Contains(u"/d!x") && cache.Contains(u"/dd/c"));
}

// A listing forgets the names of its folder that it no longer shows (gone
// by another hand), with what was under them, but not a name stored while
// it ran (made by this drive meanwhile) nor a dot-name (which some servers
// leave out of listings).
TEST(DirectoryCacheTest, AListingForgetsWhatItNoLongerShows) {
  for (const std::u16string folder : {u"/f", u"/"}) {
    SCOPED_TRACE(Utf16ToUtf8(folder));
    const std::u16string in = folder == u"/" ? u"/" : folder + u"/";
    DirectoryCache cache;
    for (const char16_t* name : {u"a", u"b", u".hidden"}) {
      cache.Store(in + name, Entry(name));
    }
    cache.Store(in + u"sub", Entry(u"sub", 0, FILE_ATTRIBUTE_DIRECTORY));
    cache.Store(in + u"sub/x", Entry(u"x"));
    cache.MarkListed(in + u"sub");
    cache.Store(u"/other/y", Entry(u"y"));
    const uint64_t begun = cache.ListingBegins();
    cache.Store(in + u"a", Entry(u"a"));      // what the listing shows
    cache.Store(in + u"new", Entry(u"new"));  // made meanwhile
    cache.ListingEnded(folder, begun);
    for (const char16_t* kept : {u"a", u"new", u".hidden"}) {
      EXPECT_TRUE(cache.Contains(in + kept)) << Utf16ToUtf8(kept);
    }
    for (const char16_t* gone : {u"b", u"sub", u"sub/x"}) {
      EXPECT_FALSE(cache.Contains(in + gone)) << Utf16ToUtf8(gone);
    }
    EXPECT_FALSE(cache.WasListed(in + u"sub"));
    EXPECT_TRUE(cache.Contains(u"/other/y"));  // not in the folder itself
  }
}

}  // namespace
}  // namespace tessory
