// tessory-cli over TLS end to end: a NAS with a self-signed certificate is
// refused until the user accepts it, then pinned and mounted; `forget`
// makes it new again; and what crosses loopback during a TLS mount, a read
// and a write holds neither the password nor the file's bytes.
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_support.h"
#include "gtest/gtest.h"
#include "testing/ftp_server.h"
#include "testing/ftp_server_ports.h"
#include "testing/loopback_capture.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

using testing::kFtpTestPassword;
using testing::kFtpTestUser;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class CliTlsTest : public ::testing::Test {
 protected:
  void StartServer(testing::FtpTls tls) {
    testing::FtpServerOptions options;
    options.tls = tls;
    if (tls != testing::FtpTls::kOff) {
      options.certificate = testing::MakeServerCertificate(
          dir_.path(), "nas", {"nas.example"}, /*signedByTestCa=*/false);
    }
    server_ = std::make_unique<testing::FtpServer>(options);
    ASSERT_TRUE(server_->Start());
  }

  std::string MountFolder() const { return dir_.Sub("mnt/X"); }
  std::string Nas() const {
    return "127.0.0.1:" + std::to_string(server_->port());
  }

  std::vector<std::string> Arguments(bool acceptNew) const {
    std::vector<std::string> arguments = {"mount",
                                          "--server",
                                          Nas(),
                                          "--user",
                                          kFtpTestUser,
                                          "--drive",
                                          "X",
                                          "--cache",
                                          dir_.Sub("cache"),
                                          "--mount-root",
                                          dir_.Sub("mnt")};
    if (acceptNew) arguments.push_back("--accept-new-certificate");
    return arguments;
  }
  // The password, and a settings folder (with its known-NAS store) of the
  // test's own.
  std::vector<std::string> Environment() const {
    return {"TESSORY_PASSWORD=" + std::string(kFtpTestPassword),
            "XDG_CONFIG_HOME=" + dir_.Sub("config")};
  }

  // A mount that must fail: its exit status 1 and its errors.
  std::string Refused(bool acceptNew) {
    std::string out, err;
    EXPECT_EQ(RunCliToEnd(Arguments(acceptNew), Environment(), dir_.path(),
                          &out, &err),
              1);
    EXPECT_FALSE(IsMountPoint(MountFolder()));
    return err;
  }

  ::testing::AssertionResult Mount(bool acceptNew) {
    cli_ = std::make_unique<CliProcess>(Arguments(acceptNew), Environment(),
                                        dir_.path());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (cli_->Output().find("서버에 정상연결 됨") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || cli_->Wait(0) >= 0) {
        return ::testing::AssertionFailure()
               << "not connected; errors: " << cli_->Errors();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionSuccess();
  }

  void Unmount() {
    std::string out, err;
    EXPECT_EQ(RunCliToEnd(
                  {"unmount", "--drive", "X", "--mount-root", dir_.Sub("mnt")},
                  {}, dir_.path(), &out, &err),
              0)
        << err;
    EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
    cli_.reset();
  }

  void TearDown() override {
    if (cli_) {
      cli_->Signal(SIGTERM);
      cli_->Wait(20000);
    }
    if (IsMountPoint(MountFolder())) {
      Shell("fusermount3 -u " + Quoted(MountFolder()) + " 2>/dev/null");
    }
  }

  testing::TempDir dir_{"cli-tls"};
  std::unique_ptr<testing::FtpServer> server_;
  std::unique_ptr<CliProcess> cli_;
};

TEST_F(CliTlsTest, ANewCertificateIsAcceptedOnceAndForgottenOnRequest) {
  StartServer(testing::FtpTls::kExplicit);
  server_->PutFile("a.txt", "hello");

  // Not on a terminal and not accepted: refused, with the fingerprint and
  // the option that accepts it; no login was made.
  const std::string refusal = Refused(false);
  EXPECT_NE(refusal.find("--accept-new-certificate"), std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find(Nas()), std::string::npos) << refusal;
  EXPECT_EQ(server_->CountEvents(testing::FtpEvent::kLogin), 0);

  // Accepted: mounted.
  ASSERT_TRUE(Mount(true));
  EXPECT_EQ(Shell("cat " + Quoted(MountFolder() + "/a.txt")), "hello");
  Unmount();

  // Pinned: the same NAS mounts without the option.
  ASSERT_TRUE(Mount(false));
  Unmount();

  // Forgotten: new again.
  std::string out, err;
  EXPECT_EQ(
      RunCliToEnd({"forget", Nas()}, Environment(), dir_.path(), &out, &err), 0)
      << err;
  EXPECT_EQ(
      RunCliToEnd({"forget", Nas()}, Environment(), dir_.path(), &out, &err),
      1);
  EXPECT_NE(Refused(false).find("--accept-new-certificate"), std::string::npos);
}

// The capture itself is checked on a mount in clear, where both must show.
TEST_F(CliTlsTest, NeitherThePasswordNorTheFilesBytesCrossInClear) {
  const std::string content = testing::PatternBytes(300000, 77);
  const std::string written = testing::PatternBytes(200000, 99);
  testing::WriteFileBytes(dir_.Sub("local.bin"), written);
  for (testing::FtpTls tls :
       {testing::FtpTls::kOff, testing::FtpTls::kExplicit}) {
    const bool clear = tls == testing::FtpTls::kOff;
    SCOPED_TRACE(clear ? "in clear" : "over TLS");
    StartServer(tls);
    server_->PutFile("read.bin", content);
    testing::LoopbackCapture capture(
        server_->port(),
        static_cast<uint16_t>(server_->port() + testing::kSlotPorts - 1));
    ASSERT_TRUE(capture.ok()) << "a packet socket needs root";
    ASSERT_TRUE(Mount(true));
    int status = -1;
    Shell("cmp " + Quoted(MountFolder() + "/read.bin") + " " +
              Quoted(server_->DiskPath("read.bin")),
          &status);
    EXPECT_EQ(status, 0);
    Shell("cp " + Quoted(dir_.Sub("local.bin")) + " " +
              Quoted(MountFolder() + "/written.bin"),
          &status);
    EXPECT_EQ(status, 0);
    Unmount();
    capture.Stop();
    EXPECT_TRUE(server_->ReadFile("written.bin") == written);

    const std::string wire = capture.Bytes();
    EXPECT_GT(capture.segments(), 0u);
    auto seen = [&wire](const std::string& secret) {
      return wire.find(secret) != std::string::npos;
    };
    EXPECT_EQ(seen(kFtpTestPassword), clear);
    // Short windows from all over each file: in clear most lie within one
    // segment; over TLS none may show.
    int contentSeen = 0, writtenSeen = 0;
    for (size_t at = 1000; at < 190000; at += 9973) {
      contentSeen += seen(content.substr(at, 32)) ? 1 : 0;
      writtenSeen += seen(written.substr(at, 32)) ? 1 : 0;
    }
    if (clear) {
      EXPECT_GT(contentSeen, 10);
      EXPECT_GT(writtenSeen, 10);
    } else {
      EXPECT_EQ(contentSeen, 0);
      EXPECT_EQ(writtenSeen, 0);
    }
    server_.reset();
  }
}

}  // namespace
}  // namespace tessory::cli
