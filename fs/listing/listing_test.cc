#include "fs/listing/listing.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <vector>

#include "fs/callbacks/callbacks.h"
#include "fs/session/paths.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

// What FindFiles handed to the host, by name.
std::map<std::u16string, WIN32_FIND_DATAW>* delivered = nullptr;

int Collect(PWIN32_FIND_DATAW data, PDOKAN_FILE_INFO) {
  (*delivered)[std::u16string(Terminated(data->cFileName, MAX_PATH))] = *data;
  return 0;
}

class ListingTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    delivered = &names_;
  }
  void TearDown() override {
    delivered = nullptr;
    DriveTest::TearDown();
  }

  int List(const std::u16string& name) {
    names_.clear();
    DOKAN_FILE_INFO info{};
    return FindFiles(name.c_str(), Collect, &info);
  }

  static bool Cached(const std::u16string& path) {
    return Directories().Contains(path);
  }

  std::map<std::u16string, WIN32_FIND_DATAW> names_;
};

TEST_F(ListingTest, RootAndNestedFoldersAreDeliveredAndStoredUnderFullPaths) {
  server_->PutFile("a.txt", std::string(70000, 'a'));
  server_->PutFolder("docs/old");
  server_->PutFile("docs/old/b.bin", "bb");

  ASSERT_EQ(List(u"\\"), 0);
  ASSERT_EQ(names_.size(), 2u);
  const WIN32_FIND_DATAW& file = names_.at(u"a.txt");
  EXPECT_EQ(file.nFileSizeLow, 70000u);
  EXPECT_EQ(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(names_.at(u"docs").dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(Cached(u"/a.txt"));
  EXPECT_TRUE(Cached(u"/docs"));
  EXPECT_FALSE(Cached(u"//a.txt"));

  ASSERT_EQ(List(u"\\docs\\old"), 0);
  EXPECT_EQ(names_.size(), 1u);
  std::u16string key;
  RemoteEntry entry = Directories().Lookup(u"/docs/old/b.bin", &key);
  ASSERT_FALSE(IsBlank(entry));
  EXPECT_EQ(EntrySize(entry), 2);
  // A stored entry carries one time in all three places.
  EXPECT_EQ(entry.ftCreationTime.dwLowDateTime,
            entry.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(entry.ftLastAccessTime.dwHighDateTime,
            entry.ftLastWriteTime.dwHighDateTime);
  EXPECT_NE(entry.ftLastWriteTime.dwHighDateTime, 0u);
}

// A folder named in another letter case is another folder: listing it
// fails and shows nothing of the folder that exists.
TEST_F(ListingTest, FolderSpelledInAnotherCaseIsNotListed) {
  server_->PutFolder("docs/old");
  server_->PutFile("docs/old/n.txt", "n");

  EXPECT_EQ(List(u"\\Docs\\Old"), -1);
  EXPECT_TRUE(names_.empty());
  EXPECT_FALSE(Cached(u"/docs/old/n.txt"));
  EXPECT_FALSE(Cached(u"/Docs/Old/n.txt"));

  EXPECT_EQ(List(u"\\Docs\\Missing"), -1);
  EXPECT_TRUE(names_.empty());
  EXPECT_EQ(List(u"\\nowhere"), -1);
}

// A folder listed by its path: what a server may answer alike for a folder
// and for a file or nothing (an empty listing, or one file of the folder's
// own name) is believed only for a folder.
TEST_F(ListingTest, ListingsByPathTellFoldersFromFilesAndNothing) {
  server_->PutFolder("same");
  server_->PutFile("same/same", "s");
  server_->PutFolder("dots");
  server_->PutFile("dots/.profile", "p");
  server_->PutFile("file.txt", "f");
  struct Case {
    const char16_t* folder;
    int result;
    const char16_t* shown;  // the one name listed, when it succeeds
  };
  const Case cases[] = {
      {u"\\same", 0, u"same"},
      {u"\\dots", 0, u".profile"},
      {u"\\file.txt", -1, nullptr},
      {u"\\missing", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.folder));
    EXPECT_EQ(List(c.folder), c.result);
    if (c.shown == nullptr) {
      EXPECT_TRUE(names_.empty());
    } else {
      ASSERT_EQ(names_.size(), 1u);
      EXPECT_EQ(names_.begin()->first, c.shown);
    }
  }
  EXPECT_FALSE(Directories().WasListed(u"/file.txt"));
}

// A folder the drive made shows what the drive put there without a listing
// (for a while); one it did not make is listed at every enumeration.
TEST_F(ListingTest, AFolderTheDriveMadeIsShownFromTheCache) {
  server_->PutFolder("plain");
  ASSERT_EQ(List(u"\\"), 0);
  DOKAN_FILE_INFO info{};
  info.IsDirectory = 1;
  ASSERT_EQ(CreateDirectory(u"\\made", &info), 0);
  ASSERT_EQ(CreateDirectory(u"\\made\\sub", &info), 0);
  DOKAN_FILE_INFO file{};
  ASSERT_EQ(Open(u"\\made\\mine.txt", GENERIC_WRITE, CREATE_NEW, &file), 0);
  // As the drive host ends a handle: close(2)'s flush, then the release.
  ASSERT_EQ(FlushFileBuffers(u"\\made\\mine.txt", &file), 0);
  Close(u"\\made\\mine.txt", &file);
  ASSERT_TRUE(server_->Exists("made/mine.txt"));
  server_->PutFile("made/theirs.txt", "t");  // another client's
  server_->PutFile("plain/theirs.txt", "t");
  const int listings = Commands("STAT") + Commands("LIST");
  EXPECT_TRUE(HoldsTrustedListing(u"/made"));
  EXPECT_TRUE(HoldsTrustedListing(u"/made/sub"));
  EXPECT_FALSE(HoldsTrustedListing(u"/plain"));
  EXPECT_FALSE(HoldsTrustedListing(u"/"));

  ASSERT_EQ(List(u"\\made"), 0);
  EXPECT_EQ(names_.size(), 2u);
  EXPECT_EQ(names_.count(u"mine.txt"), 1u);
  EXPECT_EQ(names_.count(u"sub"), 1u);
  EXPECT_EQ(Commands("STAT") + Commands("LIST"), listings);
  ASSERT_EQ(List(u"\\plain"), 0);
  EXPECT_EQ(names_.count(u"theirs.txt"), 1u);
  EXPECT_EQ(Commands("STAT") + Commands("LIST"), listings + 1);
  // Moved, it is listed again.
  ASSERT_EQ(MoveFile(u"\\made", u"\\moved", FALSE, &info), 0);
  EXPECT_FALSE(HoldsTrustedListing(u"/moved"));
  ASSERT_EQ(List(u"\\moved"), 0);
  EXPECT_EQ(names_.count(u"theirs.txt"), 1u);
}

TEST_F(ListingTest, EmptyFolderListsAsEmptyAndCountsAsListed) {
  server_->PutFolder("empty");
  ASSERT_EQ(List(u"\\empty"), 0);
  EXPECT_TRUE(names_.empty());
  EXPECT_TRUE(Directories().WasListed(u"/empty"));
}

TEST_F(ListingTest, WithoutASessionNothingIsListed) {
  server_->PutFile("a.txt", "a");
  HINTERNET saved = Session().internetSession;
  Session().internetSession = nullptr;
  EXPECT_EQ(List(u"\\"), 0);
  EXPECT_EQ(RefreshParentDirectory(u"/a.txt"), 0);
  Session().internetSession = saved;
  EXPECT_TRUE(names_.empty());
  EXPECT_FALSE(Cached(u"/a.txt"));
}

TEST_F(ListingTest, RefreshStoresNewNamesAndForgetsVanishedOnes) {
  server_->PutFolder("d");
  server_->PutFile("d/old.txt", "o");
  ASSERT_EQ(List(u"\\d"), 0);
  std::remove(server_->DiskPath("d/old.txt").c_str());
  server_->PutFile("d/new.txt", "nn");

  EXPECT_EQ(RefreshParentDirectory(u"/d/new.txt"), 0);
  EXPECT_TRUE(Cached(u"/d/new.txt"));
  // Removed by another hand: a lookup by name must not find it either.
  EXPECT_FALSE(Cached(u"/d/old.txt"));
  // A folder the server no longer has is not listed in its place.
  EXPECT_EQ(RefreshParentDirectory(u"/gone/x"), -1);
  EXPECT_FALSE(Cached(u"/gone/d"));
}

// Names as the NAS's disk holds them: two Korean syllables, U+D55C U+AE00.
constexpr char kKoreanUtf8[] = "\xED\x95\x9C\xEA\xB8\x80.txt";
constexpr char kKoreanCp949[] = "\xC7\xD1\xB1\xDB.txt";
constexpr char16_t kKorean[] = u"\uD55C\uAE00.txt";

TEST_F(ListingTest, Utf8NamesAreDecoded) {
  server_->PutFile(kKoreanUtf8, "k");
  ASSERT_EQ(List(u"\\"), 0);
  EXPECT_EQ(names_.count(kKorean), 1u);
  EXPECT_TRUE(Cached(std::u16string(u"/") + kKorean));
}

class Cp949ListingTest : public ListingTest {
 protected:
  bool NamesInUtf8() const override { return false; }
};

TEST_F(Cp949ListingTest, Cp949NamesAreDecoded) {
  server_->PutFolder("\xC7\xD1");  // a folder named U+D55C
  server_->PutFile(std::string("\xC7\xD1/") + kKoreanCp949, "k");
  ASSERT_EQ(List(u"\\"), 0);
  ASSERT_EQ(names_.count(u"\uD55C"), 1u);
  ASSERT_EQ(List(u"\\\uD55C"), 0);
  EXPECT_EQ(names_.count(kKorean), 1u);
  EXPECT_TRUE(Cached(std::u16string(u"/\uD55C/") + kKorean));
}

class LookupListedTest : public ListingTest {};

TEST_F(LookupListedTest, NameInFoldersNeverListedIsFoundTopDown) {
  server_->PutFolder("docs/old");
  server_->PutFile("docs/old/report.txt", "12345");
  const int before = Commands("STAT");

  std::u16string canonical;
  RemoteEntry entry = LookupListed(u"/docs/old/report.txt", &canonical);
  ASSERT_FALSE(IsBlank(entry));
  EXPECT_EQ(canonical, u"/docs/old/report.txt");
  EXPECT_EQ(EntrySize(entry), 5);
  // "/", "/docs", "/docs/old": each by its path in one command on the
  // control connection, none entered.
  EXPECT_EQ(Commands("STAT") - before, 3);
  EXPECT_EQ(Commands("LIST"), 0);
  EXPECT_EQ(Commands("CWD"), 0);
  EXPECT_TRUE(Directories().WasListed(u"/docs/old"));

  // Listed folders keep deciding: a name made since is not looked for.
  server_->PutFile("docs/old/later.txt", "l");
  EXPECT_TRUE(IsBlank(LookupListed(u"/docs/old/later.txt", &canonical)));
  EXPECT_TRUE(IsBlank(LookupListed(u"/docs/none/x.txt", &canonical)));
  EXPECT_EQ(Commands("STAT") - before, 3);
}

TEST_F(LookupListedTest, MissingNamesCostNothingOnceTheirFolderIsListed) {
  server_->PutFolder("a");
  std::u16string canonical;
  EXPECT_TRUE(IsBlank(LookupListed(u"/a/x", &canonical)));
  EXPECT_EQ(canonical, u"/a/x");
  const int after = Logins();
  EXPECT_TRUE(IsBlank(LookupListed(u"/a/y", &canonical)));
  EXPECT_TRUE(IsBlank(LookupListed(u"/b/y", &canonical)));  // no /b at all
  EXPECT_EQ(Logins(), after);
}

// A server that answers MLST: a name in folders never listed costs one
// command about that name, and no folder is entered or listed.
class NameLookupTest
    : public ListingTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
  // ProFTPD logs every command it takes, for the counts below.
  std::vector<std::string> ServerConfig() const override {
    if (GetParam() != testing::FtpServerKind::kProftpd) return {};
    return {"ExtendedLog " + dir_.Sub("commands.log") + " ALL events"};
  }
  // Commands ProFTPD logged with this verb; -1 on another kind.
  int Sent(const std::string& verb) const {
    if (GetParam() != testing::FtpServerKind::kProftpd) return -1;
    std::ifstream log(dir_.Sub("commands.log"));
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind(verb + " ", 0) == 0) ++count;
    }
    return count;
  }
};

TEST_P(NameLookupTest, NamesInFoldersNeverListedCostOneCommandEach) {
  server_->PutFolder("a/b c/d");
  server_->PutFile("a/b c/d/report.txt", "12345");
  server_->PutFile("a/b c/d/.hidden", "h");
  server_->PutFile("a/b c/d/other.txt", "o");
  const int mlst = Sent("MLST");

  std::u16string canonical;
  RemoteEntry file = LookupListed(u"/a/b c/d/report.txt", &canonical);
  ASSERT_FALSE(IsBlank(file));
  EXPECT_EQ(canonical, u"/a/b c/d/report.txt");
  EXPECT_EQ(std::u16string(Terminated(file.cFileName, MAX_PATH)),
            u"report.txt");
  EXPECT_EQ(EntrySize(file), 5);
  EXPECT_FALSE(IsFolder(file));
  EXPECT_NE(file.ftLastWriteTime.dwHighDateTime, 0u);
  const RemoteEntry folder = LookupListed(u"/a/b c", &canonical);
  ASSERT_FALSE(IsBlank(folder));
  EXPECT_TRUE(IsFolder(folder));
  EXPECT_FALSE(IsBlank(LookupListed(u"/a/b c/d/.hidden", &canonical)));
  // Nothing there: the answer is the NAS's, not a failure to ask.
  bool unreachable = true;
  EXPECT_TRUE(
      IsBlank(LookupListed(u"/a/b c/d/none", &canonical, &unreachable)));
  EXPECT_FALSE(unreachable);
  EXPECT_TRUE(IsBlank(LookupListed(u"/a/none/x", &canonical, &unreachable)));
  EXPECT_FALSE(unreachable);

  // Only the names asked about are known; no folder counts as listed.
  EXPECT_FALSE(Cached(u"/a/b c/d/other.txt"));
  EXPECT_FALSE(Directories().WasListed(u"/a/b c/d"));
  EXPECT_FALSE(Directories().WasListed(u"/"));
  if (GetParam() == testing::FtpServerKind::kProftpd) {
    EXPECT_EQ(Sent("MLST") - mlst, 5);
    EXPECT_EQ(Sent("CWD"), 0);
    EXPECT_EQ(Sent("MLSD"), 0);
  }

  // A listing of the folder later forgets a name asked about that is gone.
  std::remove(server_->DiskPath("a/b c/d/report.txt").c_str());
  ASSERT_EQ(List(u"\\a\\b c\\d"), 0);
  EXPECT_FALSE(Cached(u"/a/b c/d/report.txt"));
  EXPECT_TRUE(Cached(u"/a/b c/d/other.txt"));
}

INSTANTIATE_TEST_SUITE_P(MlstServers, NameLookupTest,
                         ::testing::Values(testing::FtpServerKind::kProftpd,
                                           testing::FtpServerKind::kPureFtpd),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

}  // namespace
}  // namespace tessory
