// Connecting and logging in, and the error codes of each way it fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/wininet/ftp_handles.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_test_support.h"
#include "testing/silent_peer.h"
#include "testing/temp_dir.h"

namespace tessory::ftp {
namespace {

using tessory::testing::SilentPeer;
using tessory::testing::TempDir;
using tessory::testing::VsftpdOptions;
using tessory::testing::VsftpdServer;

// Opens a direct session with no agent string and no proxy.
HINTERNET OpenSession() {
  return InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
}

// Every login in this file uses a passive FTP connection with context 0.
HINTERNET ConnectTo(HINTERNET session, const char16_t* host, WORD port,
                    const char16_t* user, const char16_t* password) {
  return InternetConnectW(session, host, port, user, password,
                          INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
}

// A loopback port that nothing listens on: bound, never listening, so no
// one else can take it while the test runs.
class ClosedPort final {
 public:
  ClosedPort() {
    // Binding port 0 lets the system pick a free port, and getsockname reads that port back; since
    // listen is never called, connecting to the port is refused.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // The socket stays open until destruction, which keeps the port bound for the whole test.
  ~ClosedPort() { close(fd_); }
  WORD port() const { return port_; }

 private:
  int fd_ = -1;
  WORD port_ = 0;
};

class FtpLoginTest : public FtpServerTest {};

TEST_F(FtpLoginTest, LogsInAndClosingLeavesNoHandleBehind) {
  // Each open connection adds exactly one live handle, and closing it removes that handle again.
  const size_t before = LiveHandleCount();
  HINTERNET connection = Connect();
  ASSERT_NE(connection, nullptr) << GetLastError();
  EXPECT_EQ(LiveHandleCount(), before + 1);
  EXPECT_TRUE(InternetCloseHandle(connection));
  EXPECT_EQ(LiveHandleCount(), before);
  // A second close of the same handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(InternetCloseHandle(connection));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FtpLoginTest, EachKindOfFailureHasItsCode) {
  ClosedPort closed;
  // longLabel has 64 characters, one more than a DNS label may hold; longName has 2 + 253 = 255
  // characters, more than the 253 a full host name may have.
  const std::u16string longLabel(64, u'a');
  const std::u16string longName = u"a." + std::u16string(253, u'b');
  struct Case {
    const char* what;
    std::u16string host;
    WORD port;
    const char16_t* password;
    DWORD error;
  };
  const Case cases[] = {
      {"wrong password", u"127.0.0.1", server_.port(), u"wrong",
       ERROR_INTERNET_INCORRECT_PASSWORD},
      {"refused port", u"127.0.0.1", closed.port(), u"tessory-test-pw",
       ERROR_INTERNET_CANNOT_CONNECT},
      {"empty name", u"", server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"space in name", u"nas box", server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"URL for a name", u"ftp://127.0.0.1", server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"empty label", u"nas..example", server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"label too long", longLabel + u".example", server_.port(),
       u"tessory-test-pw", ERROR_INTERNET_INVALID_URL},
      {"name too long", longName, server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"not ASCII", u"\uB098\uC2A4.example", server_.port(), u"tessory-test-pw",
       ERROR_INTERNET_INVALID_URL},
      {"line break in password", u"127.0.0.1", server_.port(), u"pw\r\nDELE x",
       ERROR_INTERNET_INCORRECT_PASSWORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The error is cleared first so that a value left over from an earlier case cannot pass the
    // check.
    SetLastError(0);
    // Every case must fail and return a null handle.
    EXPECT_EQ(
        ConnectTo(session_, c.host.c_str(), c.port, u"tessoryftp", c.password),
        nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(FtpLoginRefusalTest, AUserRefusedAtOnceIsAnIncorrectUserName) {
  // vsftpd's deny list answers USER itself with 530.
  TempDir lists("tessory-userlist");
  tessory::testing::WriteFileBytes(lists.Sub("denied"), "tessoryftp\n");
  // With userlist_deny=YES, any user named in the file is refused with 530 as soon as USER is
  // sent.
  VsftpdServer server(VsftpdOptions{{"userlist_enable=YES", "userlist_deny=YES",
                                     "userlist_file=" + lists.Sub("denied")}});
  ASSERT_TRUE(server.Start());
  HINTERNET session = OpenSession();
  EXPECT_EQ(ConnectTo(session, u"127.0.0.1", server.port(), u"tessoryftp",
                      u"tessory-test-pw"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_USER_NAME);
  InternetCloseHandle(session);
}

// The block runs in a child process; an exit code of 100 means unshare failed, and only exit code
// 0 passes the test.
TEST(FtpLoginResolveTest, ANameThatDoesNotResolve) {
  // Run where the network has only a loopback that is down, so the
  // resolver's question never leaves this machine.
  EXPECT_EXIT(
      {
        if (unshare(CLONE_NEWNET) != 0) _exit(100);
        HINTERNET session = OpenSession();
        HINTERNET c = ConnectTo(session, u"no-such-nas.invalid", 21,
                                u"tessoryftp", u"tessory-test-pw");
        _exit(c == nullptr && GetLastError() == ERROR_INTERNET_NAME_NOT_RESOLVED
                  ? 0
                  : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A server that accepts and never greets: the wait for the greeting ends at
// the reply limit, or as soon as the peer closes.
class FtpSilentServerTest : public ::testing::Test {
 protected:
  // The default limits are restored so that the 300 ms reply limit cannot carry over into later
  // tests.
  void TearDown() override { SetTimeLimitsForTesting(TimeLimits{}); }
  SilentPeer peer_;
};

TEST_F(FtpSilentServerTest, TheGreetingWaitIsBounded) {
  TimeLimits limits;
  limits.replyMs = 300;
  SetTimeLimitsForTesting(limits);
  HINTERNET session = OpenSession();
  EXPECT_EQ(ConnectTo(session, u"127.0.0.1", peer_.port(), u"u", u"p"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  InternetCloseHandle(session);
}

TEST_F(FtpSilentServerTest, APeerThatClosesEndsTheWaitAtOnce) {
  // This thread waits up to 10000 ms for the peer to accept one connection, then closes it while
  // the client is still waiting for the greeting.
  std::thread closer([this] {
    if (peer_.WaitForAccepted(1, 10000)) peer_.CloseAccepted();
  });
  HINTERNET session = OpenSession();
  // The count is taken after the session is open, so the check below looks only at what the failed
  // connect leaves behind.
  const size_t before = LiveHandleCount();
  EXPECT_EQ(ConnectTo(session, u"127.0.0.1", peer_.port(), u"u", u"p"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
  EXPECT_EQ(LiveHandleCount(), before);
  closer.join();
  InternetCloseHandle(session);
}

TEST(FtpHandleTest, CallsRefuseHandlesOfTheWrongKind) {
  HINTERNET session = OpenSession();
  // A session handle is a real handle of the wrong kind, so the call fails with
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(session, u"/"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  int notAHandle = 0;
  // A pointer that is no handle at all fails with ERROR_INVALID_HANDLE, both here and when it is
  // used as the session for a connect.
  EXPECT_FALSE(FtpDeleteFileW(&notAHandle, u"x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(ConnectTo(&notAHandle, u"127.0.0.1", 21, u"u", u"p"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  InternetCloseHandle(session);
}

}  // namespace
}  // namespace tessory::ftp
