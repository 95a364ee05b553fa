// Names through a real mount: letter case matters as it does on every Linux
// file system, and names that are not text in the NAS's character set keep
// their bytes.
#include <filesystem>
#include <string>
#include <vector>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

// Names that differ only in letter case are two files: a tree holding such
// twins goes onto the drive and comes back whole, and renames that change
// only the letter case are carried out.
TEST_F(MountedDriveTest, CaseTwinsAreTwoFiles) {
  const std::string tree = dir_.Sub("tree");
  std::filesystem::create_directories(tree + "/inc");
  testing::WriteFileBytes(tree + "/inc/xt_connmark.h", "the lower one\n");
  testing::WriteFileBytes(tree + "/inc/xt_CONNMARK.h", "THE UPPER ONE\n");
  const std::string archive = dir_.Sub("tree.tar");
  ASSERT_EQ(Sh("tar cf " + Quote(archive) + " -C " + Quote(tree) + " inc"), 0);

  ASSERT_EQ(Sh("tar xf " + Quote(archive) + " -C " + Quote(drive_)), 0);
  EXPECT_TRUE(ServerHasSoon("inc/xt_connmark.h", "the lower one\n"));
  EXPECT_TRUE(ServerHasSoon("inc/xt_CONNMARK.h", "THE UPPER ONE\n"));
  EXPECT_EQ(server_->ListFolder("inc"),
            (std::vector<std::string>{"xt_CONNMARK.h", "xt_connmark.h"}));
  EXPECT_EQ(Sh("diff -r " + Quote(tree + "/inc") + " " + Quote(OnDrive("inc"))),
            0);

  // A rename to a name that differs only in case, beside the twin.
  ASSERT_EQ(
      Sh("cd " + Quote(drive_) + " && mv inc/xt_connmark.h inc/xt_Connmark.h"),
      0);
  EXPECT_EQ(server_->ListFolder("inc"),
            (std::vector<std::string>{"xt_CONNMARK.h", "xt_Connmark.h"}));
  EXPECT_EQ(server_->ReadFile("inc/xt_Connmark.h"), "the lower one\n");
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("inc/xt_Connmark.h")),
            "the lower one\n");
  // A folder's, after which only the new spelling is there.
  ASSERT_EQ(Sh("cd " + Quote(drive_) + " && mv inc INC"), 0);
  EXPECT_TRUE(server_->Exists("INC/xt_CONNMARK.h"));
  EXPECT_FALSE(server_->Exists("inc"));
  EXPECT_NE(Sh("cat " + Quote(OnDrive("inc/xt_CONNMARK.h")) + " 2>/dev/null"),
            0);
  // The old spelling is free for a folder of its own.
  ASSERT_EQ(Sh("mkdir " + Quote(OnDrive("inc"))), 0);
  EXPECT_EQ(server_->ListFolder(""), (std::vector<std::string>{"INC", "inc"}));
}

// A path typed in another letter case than the NAS's names no file, as on
// any Linux file system: creating it makes a new file beside the other, and
// the other is never read, written or removed in its place.
TEST_F(MountedDriveTest, ANameInAnotherCaseIsAnotherName) {
  server_->PutFolder("docs");
  server_->PutFile("docs/report.txt", "on the nas");
  EXPECT_NE(Sh("cat " + Quote(OnDrive("Docs/report.txt")) + " 2>/dev/null"), 0);
  EXPECT_NE(Sh("cat " + Quote(OnDrive("docs/Report.txt")) + " 2>/dev/null"), 0);
  EXPECT_NE(Sh("rm " + Quote(OnDrive("docs/REPORT.TXT")) + " 2>/dev/null"), 0);

  ASSERT_EQ(Sh("printf 'new' > " + Quote(OnDrive("docs/Report.txt"))), 0);
  EXPECT_TRUE(ServerHasSoon("docs/Report.txt", "new"));
  EXPECT_EQ(server_->ReadFile("docs/report.txt"), "on the nas");
  ASSERT_EQ(Sh("mkdir " + Quote(OnDrive("Docs"))), 0);
  EXPECT_TRUE(server_->Exists("Docs"));
  EXPECT_TRUE(server_->Exists("docs/report.txt"));
  ASSERT_EQ(Sh("rm " + Quote(OnDrive("docs/Report.txt"))), 0);
  EXPECT_TRUE(Soon([&] { return !server_->Exists("docs/Report.txt"); }));
  EXPECT_EQ(server_->ReadFile("docs/report.txt"), "on the nas");
}

// A name whose bytes are not text in the NAS's character set, as `ls`
// shows it on the drive.
struct RawName {
  const char* what;
  std::string onNas;
  std::string shown;  // the bytes of the name on the drive
};

class RawNamesTest : public MountedDriveTest {
 protected:
  static std::string FolderOf(const RawName& name) {
    return std::string("raw-") + name.what;
  }
  // Each name in a folder of its own, all on the NAS before the drive
  // lists the root.
  template <size_t N>
  void Put(const RawName (&names)[N]) {
    for (const RawName& name : names) {
      server_->PutFolder(FolderOf(name));
      server_->PutFile(FolderOf(name) + "/" + name.onNas, "0123456789");
    }
  }

  // The name is listed with the bytes it is shown by, read, written in
  // place, renamed to `renamed` (as typed on the drive and as the NAS gets
  // it) and deleted, each on the NAS's own file.
  void RoundTrip(const RawName& name, const std::string& renamedShown,
                 const std::string& renamedOnNas) {
    SCOPED_TRACE(name.what);
    const std::string folder = FolderOf(name);
    std::vector<std::string> shown;
    for (const auto& entry :
         std::filesystem::directory_iterator(OnDrive(folder))) {
      shown.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(shown, std::vector<std::string>{name.shown});
    const std::string file = OnDrive(folder + "/" + name.shown);
    EXPECT_EQ(testing::ReadFileBytes(file), "0123456789");

    ASSERT_EQ(Sh("printf 'ab' | dd of=" + Quote(file) +
                 " bs=1 seek=3 conv=notrunc status=none"),
              0);
    EXPECT_TRUE(ServerHasSoon(folder + "/" + name.onNas, "012ab56789"));
    EXPECT_EQ(server_->ListFolder(folder),
              std::vector<std::string>{name.onNas});
    EXPECT_EQ(testing::ReadFileBytes(file), "012ab56789");

    ASSERT_EQ(Sh("mv " + Quote(file) + " " +
                 Quote(OnDrive(folder + "/" + renamedShown))),
              0);
    EXPECT_EQ(server_->ListFolder(folder),
              std::vector<std::string>{renamedOnNas});
    EXPECT_EQ(server_->ReadFile(folder + "/" + renamedOnNas), "012ab56789");

    ASSERT_EQ(Sh("rm " + Quote(OnDrive(folder + "/" + renamedShown))), 0);
    EXPECT_TRUE(Soon([&] { return server_->ListFolder(folder).empty(); }));
  }
};

TEST_F(RawNamesTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const RawName names[] = {
      {"latin-1", "caf\xe9.txt", "caf\xe9.txt"},
      {"cut sequence", "a\xe2\x82.txt", "a\xe2\x82.txt"},
      {"encoded surrogate", "\xed\xa0\x80.txt", "\xed\xa0\x80.txt"},
  };
  Put(names);
  for (const RawName& name : names) {
    RoundTrip(name, "\xe9t\xe9.txt", "\xe9t\xe9.txt");
  }
}

class Cp949RawNamesTest : public RawNamesTest {
 protected:
  bool NamesInUtf8() const override { return false; }
};

// On an EUC-KR share names that decode are shown in UTF-8; bytes that do
// not decode are shown as they are, and every name reaches the NAS with
// its own bytes.
TEST_F(Cp949RawNamesTest, NamesThatAreNotCp949KeepTheirBytes) {
  const RawName names[] = {
      {"no lead byte", "\xff\xfe.txt", "\xff\xfe.txt"},
      {"bad second byte", "\xc7.txt", "\xc7.txt"},
      {"after korean", "\xc7\xd1\xff.txt", "\xed\x95\x9c\xff.txt"},
  };
  Put(names);
  for (const RawName& name : names) {
    RoundTrip(name, "\xff-\x80.txt", "\xff-\x80.txt");
  }
}

// A name made on the drive in the share's own bytes (CP949, not UTF-8)
// reaches the NAS with those bytes, is found again under them, and is
// listed under its text.
TEST_F(Cp949RawNamesTest, ANameTypedInTheSharesBytesIsTheSameName) {
  server_->PutFolder("typed");
  const std::string typed = OnDrive("typed/\xc7\xd1.txt");
  ASSERT_EQ(Sh("printf 'made' > " + Quote(typed)), 0);
  EXPECT_TRUE(ServerHasSoon("typed/\xc7\xd1.txt", "made"));
  EXPECT_EQ(testing::ReadFileBytes(typed), "made");
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("typed/\xed\x95\x9c.txt")), "made");
  ASSERT_EQ(Sh("printf ' again' >> " + Quote(typed)), 0);
  EXPECT_TRUE(ServerHasSoon("typed/\xc7\xd1.txt", "made again"));
  EXPECT_EQ(server_->ListFolder("typed"),
            std::vector<std::string>{"\xc7\xd1.txt"});
}

}  // namespace
}  // namespace tessory
