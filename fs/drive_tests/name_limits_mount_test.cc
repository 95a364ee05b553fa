// The limits of names as Linux programs learn them: statfs's longest name
// is the longest the drive takes, a longer one is "File name too long" for
// files and folders alike, and a folder renamed onto a folder that still
// holds names is "Directory not empty".
#include <string>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

using NameLimitsTest = MountedDriveTest;

TEST_F(NameLimitsTest, TheLongestNameIsTheOneStatfsReports) {
  ASSERT_EQ(Sh("test \"$(stat -f -c %l " + Quote(drive_) + ")\" = 255"), 0);
  const std::string longest(255, 'n');
  const std::string tooLong(256, 'n');
  struct Case {
    std::string command;
    const char* error;  // nullptr: it succeeds
  };
  const Case cases[] = {
      {"touch \"$D/" + longest + "\"", nullptr},
      {"mkdir \"$D/d" + longest.substr(1) + "\"", nullptr},
      {"touch \"$D/" + tooLong + "\"", "File name too long"},
      {"mkdir \"$D/" + tooLong + "\"", "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 12));
    const std::string errors = dir_.Sub("errors.txt");
    const int status =
        Sh("D=" + Quote(drive_) + "; " + c.command + " 2>" + Quote(errors));
    const std::string said = testing::ReadFileBytes(errors);
    if (c.error == nullptr) {
      EXPECT_EQ(status, 0) << said;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(said.find(c.error), std::string::npos) << said;
    }
  }
  EXPECT_TRUE(server_->Exists(longest));
}

TEST_F(NameLimitsTest, AFolderMovedOntoAFullFolderIsRefusedAsNotEmpty) {
  server_->PutFolder("from");
  server_->PutFolder("onto");
  server_->PutFile("onto/kept.txt", "kept");
  const std::string errors = dir_.Sub("errors.txt");
  EXPECT_NE(Sh("mv -T " + Quote(OnDrive("from")) + " " +
               Quote(OnDrive("onto")) + " 2>" + Quote(errors)),
            0);
  const std::string said = testing::ReadFileBytes(errors);
  EXPECT_NE(said.find("Directory not empty"), std::string::npos) << said;
  EXPECT_EQ(server_->ReadFile("onto/kept.txt"), "kept");
  EXPECT_TRUE(server_->Exists("from"));
}

}  // namespace
}  // namespace tessory
