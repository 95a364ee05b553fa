#include "connect/ftp_login_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "connect/connect_error.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "testing/silent_peer.h"
#include "testing/vsftpd_server.h"
#include "tools/loopback_peer.h"

namespace tessory {
namespace {

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  peers::LoopbackPeer gone([](peers::PeerConnection&) {});
  std::string error;
  EXPECT_TRUE(gone.Start(0, &error)) << error;
  return gone.port();
}

void FillLogin(const std::u16string& server, int32_t port,
               const std::u16string& password) {
  MountSession& session = Session();
  session.ftpServerName = server;
  session.ftpPort = port;
  session.ftpUser = Utf8ToUtf16(testing::kFtpTestUser);
  session.ftpPassword = password;
  session.ftpConnectFlags = kPassiveFtp;
}

TEST(FtpLoginCheckTest, EachOutcomeHasItsCode) {
  testing::VsftpdServer server;
  ASSERT_TRUE(server.Start());
  const std::u16string good = Utf8ToUtf16(testing::kFtpTestPassword);
  const uint16_t closed = ClosedPort();
  struct Case {
    const char* what;
    std::u16string server;
    int32_t port;
    std::u16string password;
    int code;
  };
  const Case cases[] = {
      {"accepted", u"127.0.0.1", server.port(), good, kConnectOk},
      // Only the low 16 bits of the port count.
      {"port above 16 bits", u"127.0.0.1", 0x10000 + server.port(), good,
       kConnectOk},
      {"name under .localhost", u"nas1.qt.localhost", server.port(), good,
       kConnectOk},
      {"wrong password", u"127.0.0.1", server.port(), u"wrong", kLoginRejected},
      {"invalid server name", u"nas box", server.port(), good,
       kInvalidServerName},
      {"name that does not resolve", u"nas1.nas.invalid", server.port(), good,
       kFtpNameNotResolved},
      {"refused port", u"127.0.0.1", closed, good, kCannotConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FillLogin(c.server, c.port, c.password);
    EXPECT_EQ(CheckFtpLogin(), c.code);
  }
}

TEST(FtpLoginCheckTest, AServerThatNeverGreetsFailsWhenTheWaitEnds) {
  testing::SilentPeer silent;
  FillLogin(u"127.0.0.1", silent.port(),
            Utf8ToUtf16(testing::kFtpTestPassword));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CheckFtpLogin(300), kCannotConnect);
  // Well before the FTP client's own wait for a reply would give up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(silent.WaitForAccepted(1, 5000));
  silent.CloseAccepted();  // the abandoned login ends now
}

}  // namespace
}  // namespace tessory
