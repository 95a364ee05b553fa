// tessory-cli connect end to end: the program finds a vsftpd by its DDNS
// host label through the DDNS stand-in and the charset page, mounts it for
// real, and ends as a user ends it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_support.h"
#include "connect/connect_error.h"
#include "connect/service_config.h"
#include "gtest/gtest.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"
#include "tools/charset_page.h"
#include "tools/ddns_stand_in.h"

namespace tessory::cli {
namespace {

namespace stdfs = std::filesystem;

// Wraps a path in single quotes so the temporary paths reach the Shell commands as one word each.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class CliConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    std::string error;
    // Port 0 lets the system choose a free port; the chosen ports are read back through port() for
    // the registration and the settings file.
    ASSERT_TRUE(page_.Start(0, &error)) << error;
    ASSERT_TRUE(service_.Start(0, &error)) << error;
    // The registered value carries the FTP server's port and the charset page's port joined by a
    // slash, under the label nas1 followed by the domain_suffix written below.
    service_.Register(
        "nas1.qt.localhost",
        std::to_string(server_.port()) + "/" + std::to_string(page_.port()));
    // The file a user keeps in the config home, pointing at the stand-in.
    testing::WriteFileBytes(Config(),
                            "[ddns]\n"
                            "web_host = ddns.localhost\n"
                            "members_host = members.qt.localhost\n"
                            "domain_suffix = .qt.localhost\n"
                            "credential = dGApuU15r1XbRwEew4VksYtw\n"
                            "key_a = test-key-A-13\n"
                            "key_b = test-key-B\n"
                            "port = " +
                                std::to_string(service_.port()) + "\n");
  }

  // SIGTERM lets a still-running connect unmount by itself for up to 20 s; a folder still mounted
  // after that is detached with fusermount3, so a failed test leaves no mount behind.
  void TearDown() override {
    if (cli_) {
      cli_->Signal(SIGTERM);
      cli_->Wait(20000);
      cli_.reset();
    }
    if (IsMountPoint(MountFolder())) {
      Shell("fusermount3 -u " + Quoted(MountFolder()) + " 2>/dev/null");
    }
  }

  std::string Config() const { return dir_.Sub("tessory.ini"); }
  std::string Cache() const { return dir_.Sub("cache"); }
  std::string MountRoot() const { return dir_.Sub("mnt"); }
  std::string MountFolder() const { return dir_.Sub("mnt/X"); }

  // The --config value sits at index 10 (connect, --host, label, --user, user, --drive, X,
  // --cache, path, --config, path), and the refusal test replaces it by that index, so the order
  // must not change.
  std::vector<std::string> Arguments(const std::string& label) const {
    return {"connect",
            "--host",
            label,
            "--user",
            testing::kFtpTestUser,
            "--drive",
            "X",
            "--cache",
            Cache(),
            "--config",
            Config(),
            "--mount-root",
            MountRoot()};
  }
  // The password reaches the child only through TESSORY_PASSWORD, so each case can choose a right
  // or wrong one.
  static std::vector<std::string> WithPassword(const std::string& password) {
    return {"TESSORY_PASSWORD=" + password};
  }

  // Starts `tessory-cli connect` for "nas1" and waits for the drive.
  ::testing::AssertionResult Connect() {
    cli_ = std::make_unique<CliProcess>(Arguments("nas1"),
                                        WithPassword(testing::kFtpTestPassword),
                                        dir_.path());
    // The output is polled every 20 ms for up to 30 s, since the DDNS lookup and the charset page
    // come before the mount.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cli_->Output().find("서버에 정상연결 됨") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << "not connected; output: " << cli_->Output()
               << " errors: " << cli_->Errors();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The printed line alone is not enough: the folder must also really be a mount point.
    if (!IsMountPoint(MountFolder())) {
      return ::testing::AssertionFailure() << "said connected, not mounted";
    }
    return ::testing::AssertionSuccess();
  }

  // Members are destroyed in reverse order, so cli_ goes first and the temporary folder last,
  // after every process and server that used it.
  testing::TempDir dir_{"cli-connect"};
  testing::VsftpdServer server_;
  peers::CharsetPage page_;
  peers::DdnsStandIn service_{peers::LoopbackServiceConfig()};
  std::unique_ptr<CliProcess> cli_;
};

TEST_F(CliConnectTest, ConnectsByLabelAndEndsWhenUnmounted) {
  server_.PutFile("readme.txt", "hello from the NAS");
  // A name in UTF-8 bytes checks that the name reaches the drive unchanged.
  server_.PutFile("\xED\x95\x9C\xEA\xB8\x80.txt", "k");  // 한글.txt
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Shell("ls " + Quoted(MountFolder())), "readme.txt\n한글.txt\n");
  EXPECT_EQ(Shell("cat " + Quoted(MountFolder() + "/readme.txt")),
            "hello from the NAS");

  std::string out, err;
  // The unmount runs as a separate tessory-cli process, and the connect process must then end by
  // itself with 0.
  EXPECT_EQ(
      RunCliToEnd({"unmount", "--drive", "X", "--mount-root", MountRoot()}, {},
                  dir_.path(), &out, &err),
      0)
      << err;
  EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
  EXPECT_FALSE(IsMountPoint(MountFolder()));
  // The whole standard output is compared, so these four status lines must come exactly in this
  // order and with nothing between them.
  EXPECT_EQ(cli_->Output(),
            "서버와 연결 중\n"
            "드라이브 폴더: " +
                MountFolder() +
                "\n"
                "서버에 정상연결 됨\n"
                "서버에 연결되지 않음\n");
  EXPECT_EQ(cli_->Errors(), "");
  // The unmount emptied the cache folder; only the program's marker stays.
  std::vector<std::string> cached;
  // Only the top level of the cache folder is listed, and it must hold nothing but the marker
  // file.
  for (const auto& entry : stdfs::directory_iterator(Cache())) {
    cached.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(cached, std::vector<std::string>{".tessory-cache"});
}

TEST_F(CliConnectTest, InterruptUnmountsAndEndsWithZero) {
  ASSERT_TRUE(Connect());
  // SIGINT must end the connect like an unmount: exit 0, no mount left, and the closing status
  // lines printed in order.
  cli_->Signal(SIGINT);
  EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
  EXPECT_FALSE(IsMountPoint(MountFolder()));
  EXPECT_NE(cli_->Output().find("서버와 연결종료 중\n서버에 연결되지 않음\n"),
            std::string::npos)
      << cli_->Output();
}

TEST_F(CliConnectTest, RefusalsAndFailuresEndWithTheirMessage) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string password;
    std::string message;  // a part of standard error
  };
  std::vector<std::string> missingConfig = Arguments("nas1");
  // Index 10 is the --config value, so this case points the program at a settings file that does
  // not exist.
  missingConfig[10] = dir_.Sub("none.ini");
  // Each case must end with exit 1 before anything is mounted; its message only has to appear
  // somewhere in standard error.
  const Case cases[] = {
      {"empty host label", Arguments(""), testing::kFtpTestPassword,
       "FTP 서버 URL을 입력하세요\n"},
      {"label not registered", Arguments("nobody"), testing::kFtpTestPassword,
       Utf16ToUtf8(ConnectErrorMessage(kNotRegistered))},
      {"wrong password", Arguments("nas1"), "wrong",
       Utf16ToUtf8(ConnectErrorMessage(kLoginRejected))},
      {"configuration file missing", missingConfig, testing::kFtpTestPassword,
       "none.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, err;
    EXPECT_EQ(RunCliToEnd(c.arguments, WithPassword(c.password), dir_.path(),
                          &out, &err),
              1);
    // The message is searched for, not compared whole, because standard error may hold other lines
    // as well.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(IsMountPoint(MountFolder()));
  }
}

}  // namespace
}  // namespace tessory::cli
