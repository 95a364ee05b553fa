// Names through a real mount: letter case matters as it does on every Linux
// file system.
#include <filesystem>
#include <string>
#include <vector>

#include "fs/mounted_drive_test_support.h"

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

}  // namespace
}  // namespace tessory
