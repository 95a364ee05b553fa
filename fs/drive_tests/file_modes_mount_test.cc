// chmod through the mounted drive: the mode reaches the NAS where the server
// takes SITE CHMOD, and is accepted without effect where it does not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

  mode_t ModeOnDrive(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(OnDrive(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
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

// stat and listings show the mode the NAS lists, so that rsync -a finds
// nothing to change on a second run over an unchanged tree; a file sent
// again keeps its mode (uploads go through a temporary name).
TEST_P(FileModesMountTest, ASecondRsyncOfATreeWithModesChangesNothing) {
  struct Source {
    const char* name;
    mode_t mode;
  };
  const Source sources[] = {{"plain.txt", 0644},
                            {"run.sh", 0755},
                            {"secret.key", 0600},
                            {"frozen.txt", 0444},
                            {"sub/deep.sh", 0750}};
  const std::string from = dir_.Sub("from");
  std::filesystem::create_directories(from + "/sub");
  for (const Source& source : sources) {
    testing::WriteFileBytes(from + "/" + source.name, source.name);
    ASSERT_EQ(chmod((from + "/" + source.name).c_str(), source.mode), 0);
  }
  const std::string rsync = "rsync -ai --omit-dir-times " + Quote(from + "/") +
                            " " + Quote(OnDrive("to") + "/");
  std::string output;
  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string relative = std::string("to/") + source.name;
    EXPECT_TRUE(ServerMatchesSoon(relative, from + "/" + source.name));
    // Where the server takes no chmod the drive shows what the NAS has.
    EXPECT_EQ(ModeOnDrive(relative), ModeOnNas(relative));
    if (GetParam().chmodAllowed) {
      EXPECT_EQ(ModeOnNas(relative), source.mode);
    }
  }
  if (!GetParam().chmodAllowed) return;

  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  EXPECT_EQ(output, "");

  // A file changed and sent again keeps its mode.
  testing::WriteFileBytes(from + "/secret.key", "another key");
  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  EXPECT_EQ(ModeOnNas("to/secret.key"), 0600u);
  EXPECT_EQ(Sh("echo more >> " + Quote(OnDrive("to/run.sh"))), 0);
  EXPECT_EQ(ModeOnNas("to/run.sh"), 0755u);
  EXPECT_EQ(ModeOnDrive("to/run.sh"), 0755u);
  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  EXPECT_EQ(output, "");
}

// A chmod of a file whose content is still on its way (not on the NAS yet)
// reaches the NAS with its upload.
TEST_P(FileModesMountTest, AChmodBeforeTheUploadIsAppliedAfterIt) {
  const std::string path = OnDrive("new.sh");
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "echo new\n", 9), 9);
  EXPECT_EQ(fchmod(fd, 0700), 0);
  ASSERT_EQ(close(fd), 0);
  ASSERT_TRUE(server_->Exists("new.sh"));
  if (GetParam().chmodAllowed) {
    EXPECT_EQ(ModeOnNas("new.sh"), 0700u);
    EXPECT_EQ(ModeOnDrive("new.sh"), 0700u);
  } else {
    EXPECT_EQ(ModeOnDrive("new.sh"), ModeOnNas("new.sh"));
  }
}

// A new file takes the mode its create asks for (what is left after the
// umask), as git's checkout of an executable expects: without it every
// executable of a clone shows as changed. A mode without the owner's write
// bit is left to the program's own chmod.
TEST_P(FileModesMountTest, ANewFileTakesTheModeItsCreateAsksFor) {
  struct Case {
    const char* name;
    mode_t asked;
    mode_t expected;
  };
  const Case cases[] = {
      {"run.sh", 0755, 0755},
      {"secret", 0600, 0600},
      {"plain", 0644, 0644},
      {"frozen", 0444, 0644},
  };
  const mode_t oldMask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd =
        open(OnDrive(c.name).c_str(), O_CREAT | O_WRONLY | O_EXCL,
             c.asked | 0022);  // the umask takes the group's and others' write
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x\n", 2), 2);
    ASSERT_EQ(close(fd), 0);
    if (GetParam().chmodAllowed) {
      EXPECT_EQ(ModeOnDrive(c.name), c.expected);
      EXPECT_EQ(ModeOnNas(c.name), c.expected);
    } else {
      EXPECT_EQ(ModeOnDrive(c.name), ModeOnNas(c.name));
    }
  }
  umask(oldMask);
}

// Modes given to new files before the NAS has them (tar's create as 0600
// then its chmod to the archive's mode; a chmod after a close whose upload
// is still queued) wait for the upload: no SITE CHMOD goes to a name the
// NAS does not have, and none is lost. With and without background uploads.
TEST_P(FileModesMountTest,
       ModesAskedBeforeTheNasHasTheNameReachItWithTheUpload) {
  if (!GetParam().chmodAllowed) GTEST_SKIP() << "the server keeps no modes";
  const mode_t oldMask = umask(022);
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "background uploads" : "close waits");
    Session().backgroundUploads = background;
    const std::string folder = background ? "bg" : "fg";
    ASSERT_EQ(mkdir(OnDrive(folder).c_str(), 0755), 0);
    struct Case {
      const char* name;
      mode_t created;
      mode_t changedOpen;    // by fchmod before the close; 0: none
      mode_t changedClosed;  // by chmod after the close; 0: none
      mode_t expected;
    };
    const Case cases[] = {
        {"header.h", 0600, 0644, 0, 0644},   {"tool", 0600, 0755, 0, 0755},
        {"run.sh", 0755, 0, 0, 0755},        {"later.sh", 0644, 0, 0700, 0700},
        {"private", 0644, 0600, 0640, 0640},
    };
    const int chmods = Commands("SITE CHMOD");
    int expectedChmods = 0;
    // With background uploads a chmod after the close reaches the NAS with
    // the upload, or after it when the upload ended first.
    int chmodsAfterUploads = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string name = folder + "/" + c.name;
      const int fd =
          open(OnDrive(name).c_str(), O_CREAT | O_WRONLY | O_EXCL, c.created);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(write(fd, "x\n", 2), 2);
      if (c.changedOpen != 0) {
        EXPECT_EQ(fchmod(fd, c.changedOpen), 0);
      }
      ASSERT_EQ(close(fd), 0);
      if (c.changedClosed != 0) {
        EXPECT_EQ(chmod(OnDrive(name).c_str(), c.changedClosed), 0);
      }
      EXPECT_EQ(ModeOnDrive(name), c.expected);
      EXPECT_TRUE(Soon([&] { return server_->Exists(name); }));
      EXPECT_TRUE(Soon([&] { return ModeOnNas(name) == c.expected; }))
          << std::oct << ModeOnNas(name);
      // Without background uploads, the close's upload carries the mode
      // asked until then, and a later chmod goes to the NAS at once.
      const mode_t atClose = c.changedOpen != 0 ? c.changedOpen : c.created;
      if (background) {
        expectedChmods += c.expected != 0644 ? 1 : 0;
        const mode_t beforeClosed = c.changedClosed != 0 ? atClose : 0644;
        chmodsAfterUploads += beforeClosed != 0644 ? 1 : 0;
      } else {
        expectedChmods += (atClose != 0644 ? 1 : 0) + (c.changedClosed != 0);
      }
    }
    // No SITE CHMOD for a mode an upload gives anyway, and none refused.
    // vsftpd logs its commands.
    if (GetParam().kind == testing::FtpServerKind::kVsftpd) {
      EXPECT_GE(Commands("SITE CHMOD"), chmods + expectedChmods);
      EXPECT_LE(Commands("SITE CHMOD"),
                chmods + expectedChmods + chmodsAfterUploads);
    }
  }
  Session().backgroundUploads = MountSession{}.backgroundUploads;
  umask(oldMask);
}

}  // namespace
}  // namespace tessory
