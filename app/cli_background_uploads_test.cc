// tessory-cli with background uploads: closes return before the NAS has
// the files, and nothing is lost when the mount process is killed or the
// user stops waiting for the queue at the end of the mount. The server
// takes uploads slowly, so that uploads are still queued when the mount
// ends.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_support.h"
#include "gtest/gtest.h"
#include "testing/ftp_server.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

namespace stdfs = std::filesystem;
using testing::kFtpTestPassword;
using testing::kFtpTestUser;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class CliBackgroundUploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FtpServerOptions options;
    options.extraConfig = {"local_max_rate=20000"};  // 40,000 bytes: 2 s
    server_ = std::make_unique<testing::FtpServer>(options);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    if (cli_) {
      cli_->Signal(SIGTERM);
      cli_->Wait(30000);
      cli_.reset();
    }
    ClearDeadMount();
  }

  std::string MountRoot() const { return dir_.Sub("mnt"); }
  std::string OnDrive(const std::string& relative) const {
    return dir_.Sub("mnt/X/" + relative);
  }
  // The kept-content store and the settings are the test's own.
  std::vector<std::string> Environment() const {
    return {"TESSORY_PASSWORD=" + std::string(kFtpTestPassword),
            "XDG_DATA_HOME=" + dir_.Sub("data"),
            "XDG_CONFIG_HOME=" + dir_.Sub("config")};
  }

  ::testing::AssertionResult Mount(bool background) {
    std::vector<std::string> arguments = {
        "mount",
        "--server",
        "127.0.0.1:" + std::to_string(server_->port()),
        "--user",
        kFtpTestUser,
        "--drive",
        "X",
        "--cache",
        dir_.Sub("cache"),
        "--mount-root",
        MountRoot()};
    if (background) arguments.push_back("--background-uploads");
    cli_ = std::make_unique<CliProcess>(arguments, Environment(), dir_.path());
    return SoonShown("서버에 정상연결 됨", 15000);
  }

  ::testing::AssertionResult SoonShown(const std::string& text,
                                       int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    while (cli_->Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << "no \"" << text << "\"; output: " << cli_->Output()
               << " errors: " << cli_->Errors();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
  }

  // What a killed mount left: its folder, no longer served.
  void ClearDeadMount() {
    if (IsMountPoint(dir_.Sub("mnt/X"))) {
      Shell("fusermount3 -u -z " + Quoted(dir_.Sub("mnt/X")) + " 2>/dev/null");
    }
  }

  std::string Pending() {
    std::string out, err;
    RunCliToEnd({"pending"}, Environment(), dir_.path(), &out, &err);
    return out;
  }

  // Copies `count` files of 40,000 bytes onto the drive; each cp returns
  // long before the server could have its file.
  std::vector<std::string> CopyFiles(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      const std::string name = "b" + std::to_string(i) + ".bin";
      const std::string local = dir_.Sub(name);
      testing::WriteFileBytes(local, testing::PatternBytes(40000, 10 + i));
      int status = -1;
      Shell("cp " + Quoted(local) + " " + Quoted(OnDrive(name)), &status);
      EXPECT_EQ(status, 0) << name;
      names.push_back(name);
    }
    return names;
  }

  bool ServerHasSoon(const std::vector<std::string>& names,
                     int milliseconds = 30000) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    for (;;) {
      bool all = true;
      for (const std::string& name : names) {
        all = all && server_->Exists(name) &&
              server_->ReadFile(name) == testing::ReadFileBytes(dir_.Sub(name));
      }
      if (all) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  testing::TempDir dir_{"cli-background"};
  std::unique_ptr<testing::FtpServer> server_;
  std::unique_ptr<CliProcess> cli_;
};

TEST_F(CliBackgroundUploadsTest, AKilledMountLosesNothingTheNextConnectSends) {
  ASSERT_TRUE(Mount(true));
  const std::vector<std::string> names = CopyFiles(4);
  cli_->Signal(SIGKILL);
  cli_->Wait(10000);
  cli_.reset();
  ClearDeadMount();
  // Some files had not reached the server: their content is kept.
  EXPECT_FALSE(ServerHasSoon(names, 0));
  const std::string pending = Pending();
  EXPECT_NE(pending.find(".bin"), std::string::npos) << pending;

  // The next connect, background uploads or not, sends them whole.
  ASSERT_TRUE(Mount(false));
  EXPECT_TRUE(ServerHasSoon(names));
  EXPECT_NE(Pending().find("no upload is waiting"), std::string::npos);
}

TEST_F(CliBackgroundUploadsTest, ASecondInterruptStopsWaitingAndKeepsTheRest) {
  ASSERT_TRUE(Mount(true));
  const std::vector<std::string> names = CopyFiles(6);
  cli_->Signal(SIGINT);
  // The end of the mount waits for the queue, and says how far it is.
  EXPECT_TRUE(SoonShown("남은 업로드를 올리는 중: 파일 ", 10000));
  cli_->Signal(SIGINT);
  EXPECT_TRUE(SoonShown("보관되어 다음 연결 때 올립니다", 10000));
  EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
  cli_.reset();
  EXPECT_FALSE(ServerHasSoon(names, 0));
  const std::string pending = Pending();
  EXPECT_NE(pending.find(".bin"), std::string::npos) << pending;

  ASSERT_TRUE(Mount(false));
  EXPECT_TRUE(ServerHasSoon(names));
  EXPECT_NE(Pending().find("no upload is waiting"), std::string::npos);
}

TEST_F(CliBackgroundUploadsTest, AnUnmountWaitsForTheQueue) {
  ASSERT_TRUE(Mount(true));
  const std::vector<std::string> names = CopyFiles(3);
  cli_->Signal(SIGTERM);
  EXPECT_EQ(cli_->Wait(60000), 0) << cli_->Errors();
  cli_.reset();
  EXPECT_TRUE(ServerHasSoon(names, 0));
  EXPECT_NE(Pending().find("no upload is waiting"), std::string::npos);
}

}  // namespace
}  // namespace tessory::cli
