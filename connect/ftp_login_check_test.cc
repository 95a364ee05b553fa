/*
 * Checks CheckFtpLogin's result codes against a local FTP server, a port that refuses connections,
 * and a peer that accepts but never greets. It also checks that a kept login becomes the drive's
 * first connection and that a failed check leaves nothing kept. Each case first writes its login
 * data into the process-wide session, which CheckFtpLogin reads.
 */
#include "connect/ftp_login_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "connect/connect_error.h"
#include "connect/nas_security.h"
#include "fs/engine.h"
#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/nas/connection_pool.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "testing/silent_peer.h"
#include "testing/vsftpd_server.h"
#include "tools/loopback_peer.h"

namespace tessory {
namespace {

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  // Starting on port 0 lets the system pick a free port; the peer is destroyed when the function
  // returns, so only its number is left.
  peers::LoopbackPeer gone([](peers::PeerConnection&) {});
  std::string error;
  EXPECT_TRUE(gone.Start(0, &error)) << error;
  return gone.port();
}

void FillLogin(const std::u16string& server, int32_t port,
               const std::u16string& password) {
  // CheckFtpLogin reads its login data from this process-wide session, so each case must fill it
  // before calling.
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
  // The closed port is taken once, before the cases run, and reused by the refused-port case.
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
    // The default wait of 10000 ms is used, and each case logs in to the same running server.
    EXPECT_EQ(CheckFtpLogin(), c.code);
  }
}

TEST(FtpLoginCheckTest, AServerThatNeverGreetsFailsWhenTheWaitEnds) {
  testing::SilentPeer silent;
  FillLogin(u"127.0.0.1", silent.port(),
            Utf8ToUtf16(testing::kFtpTestPassword));
  const auto start = std::chrono::steady_clock::now();
  // A 300 ms wait ends the check long before the peer would ever answer.
  EXPECT_EQ(CheckFtpLogin(300), kCannotConnect);
  // Well before the FTP client's own wait for a reply would give up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // Confirms that the abandoned login thread really did connect, so the quick result came from the
  // wait ending rather than from a failed connect.
  EXPECT_TRUE(silent.WaitForAccepted(1, 5000));
  silent.CloseAccepted();  // the abandoned login ends now
}

// The connect's login check is the drive's first login: its connection is
// kept, lists the top folder before the mount, and serves the first looks
// at the drive without a login of their own.
TEST(FtpLoginCheckTest, TheKeptLoginServesTheDrive) {
  testing::VsftpdServer server;
  ASSERT_TRUE(server.Start());
  server.PutFolder("docs");
  server.PutFile("docs/a.txt", "aaa");
  server.PutFile("top.txt", "t");
  ASSERT_TRUE(PrepareEngine());
  FillLogin(u"127.0.0.1", server.port(),
            Utf8ToUtf16(testing::kFtpTestPassword));
  MountSession& session = Session();
  // These settings prepare the session's internetSession the same way as the drive's own logins,
  // since the kept login is made on that session.
  session.listingUsesUtf8 = 1;
  session.reuseFtpConnections = true;
  session.ftpConnectionLimit = 4;
  session.ftpIdleTimeoutMs = 60000;
  FtpSetSessionUtf8(session.internetSession, TRUE);
  FtpSetSessionSecurity(session.internetSession, ConnectSecurity());
  ResetForConnection();

  HINTERNET login = nullptr;
  // Passing `kept` makes the login run on the session's internetSession and return the connection
  // instead of closing it.
  ASSERT_EQ(CheckFtpLogin(kLoginCheckTimeoutMs, nullptr, &login), kConnectOk);
  ASSERT_NE(login, nullptr);
  AdoptFirstLogin(login);
  EXPECT_TRUE(Directories().WasListed(u"/"));
  EXPECT_FALSE(IsBlank(Directories().Lookup(u"/top.txt", nullptr)));
  EXPECT_FALSE(IsBlank(LookupListed(u"/docs/a.txt", nullptr)));
  // A single login event shows that the listing was served by the check's login, with no second
  // login.
  EXPECT_EQ(server.CountEvents(testing::FtpEvent::kLogin), 1);
  EXPECT_EQ(Connections().LiveCount(), 1u);

  // A failed check keeps nothing.
  FillLogin(u"127.0.0.1", server.port(), u"wrong");
  // A non-null starting value proves that a failed check sets *kept back to null.
  login = reinterpret_cast<HINTERNET>(1);
  EXPECT_EQ(CheckFtpLogin(kLoginCheckTimeoutMs, nullptr, &login),
            kLoginRejected);
  EXPECT_EQ(login, nullptr);
  // With the failed check keeping nothing, the reset is expected to leave no live connection.
  ResetForConnection();
  EXPECT_EQ(Connections().LiveCount(), 0u);
}

}  // namespace
}  // namespace tessory
