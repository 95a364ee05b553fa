// chmod through the mounted drive: the mode reaches the NAS where the server
// takes SITE CHMOD, and is accepted without effect where it does not.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fs/drive_tests/drive_mount_test_support.h"

namespace tessory {
namespace {

struct ModeCase {
  testing::FtpServerKind kind;
  bool chmodAllowed;
};

class FileModesMountTest : public MountedDriveTest,
                           public ::testing::WithParamInterface<ModeCase> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam().kind; }
  std::vector<std::string> ServerConfig() const override {
    if (GetParam().chmodAllowed) return {};
    return {"chmod_enable=NO"};
  }

  mode_t ModeOnNas(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(server_->DiskPath(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileModesMountTest,
    ::testing::Values(ModeCase{testing::FtpServerKind::kVsftpd, true},
                      ModeCase{testing::FtpServerKind::kProftpd, true},
                      ModeCase{testing::FtpServerKind::kPureFtpd, true},
                      ModeCase{testing::FtpServerKind::kVsftpd, false}),
    [](const auto& info) {
      return std::string(testing::FtpServerKindName(info.param.kind)) +
             (info.param.chmodAllowed ? "" : "WithoutChmod");
    });

TEST_P(FileModesMountTest, ChmodSetsTheModeOnTheNasWhereTheServerTakesIt) {
  server_->PutFile("script.sh", "echo hi\n");
  server_->PutFolder("private");
  const mode_t fileBefore = ModeOnNas("script.sh");
  const mode_t folderBefore = ModeOnNas("private");
  struct Case {
    const char* name;
    const char* mode;
    mode_t expected;
  };
  const Case cases[] = {
      {"script.sh", "750", 0750},
      {"script.sh", "u=rw,go=r", 0644},
      {"script.sh", "a-w", 0444},  // also the read-only attribute
      {"private", "700", 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.mode);
    EXPECT_EQ(Sh("chmod " + std::string(c.mode) + " " + Quote(OnDrive(c.name))),
              0);
    if (GetParam().chmodAllowed) {
      EXPECT_EQ(ModeOnNas(c.name), c.expected);
    } else {
      EXPECT_EQ(ModeOnNas(c.name),
                std::string(c.name) == "private" ? folderBefore : fileBefore);
    }
  }
  // The file reads as before either way.
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("script.sh")), "echo hi\n");
}

}  // namespace
}  // namespace tessory
