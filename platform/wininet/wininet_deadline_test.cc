// The overall bounds of the client's calls: a server that trickles a reply
// or a listing, one line at a time and never to an end, cannot hold a call
// past the reply limit or the operation deadline, however steadily it sends.
#include <chrono>
#include <string>
#include <thread>

#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_test_support.h"
#include "testing/trickle_peer.h"

namespace tessory::ftp {
namespace {

using Clock = std::chrono::steady_clock;

struct TrickleCase {
  const char* name;
  const char* verb;  // the command whose answer trickles
  bool data;         // the listing's data trickles, not the reply
  int replyMs;
  int operationMs;
};

// Each line comes 100 ms after the last, well within every single wait.
const TrickleCase kCases[] = {
    {"ReplyAfterLoginEndsAtTheReplyLimit", "TYPE", false, 800, 60000},
    {"CwdReplyEndsAtTheReplyLimit", "CWD", false, 800, 60000},
    {"CwdReplyEndsAtTheOperationDeadline", "CWD", false, 30000, 800},
    {"ListingReplyEndsAtTheReplyLimit", "LIST", false, 800, 60000},
    {"ListingDataEndsAtTheOperationDeadline", "LIST", true, 30000, 800},
};

class TrickleTest : public ::testing::TestWithParam<TrickleCase> {
 protected:
  void SetUp() override {
    TimeLimits limits;
    limits.replyMs = GetParam().replyMs;
    limits.operationMs = GetParam().operationMs;
    SetTimeLimitsForTesting(limits);
    session_ =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  }
  void TearDown() override {
    InternetCloseHandle(session_);
    SetTimeLimitsForTesting(TimeLimits{});
  }

  HINTERNET session_ = nullptr;
};

TEST_P(TrickleTest, TheCallFailsInTimeAndTheConnectionIsDropped) {
  const TrickleCase& c = GetParam();
  testing::TricklingPeer peer({.verb = c.verb, .trickleData = c.data});
  const auto start = Clock::now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                 start)
        .count();
  };
  ScopedInternet connection(
      InternetConnectW(session_, u"127.0.0.1", peer.port(), u"u", u"p",
                       INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
  DWORD error = 0;
  if (std::string(c.verb) == "TYPE") {
    EXPECT_FALSE(connection);
    error = GetLastError();
  } else {
    ASSERT_TRUE(connection) << GetLastError();
    if (std::string(c.verb) == "CWD") {
      EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/folder"));
    } else {
      WIN32_FIND_DATAW data;
      EXPECT_EQ(FtpFindFirstFileW(connection.get(), u"*", &data, 0, 0),
                nullptr);
    }
    error = GetLastError();
  }
  const int64_t bound = std::min(c.replyMs, c.operationMs);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_GE(elapsedMs(), bound - 50);
  // Slack for a loaded machine; without the bound the call never ends.
  EXPECT_LT(elapsedMs(), bound + 3000);
  EXPECT_EQ(peer.trickles(), 1);
  if (connection) {
    EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FTP_DROPPED));
  }
}

// The end of a mount cancels calls in progress, here one that the default
// limits would let wait a minute; calls made afterwards work as before.
TEST(FtpCancelTest, CallsInProgressEndAndLaterCallsWork) {
  testing::TricklingPeer peer({.verb = "CWD"});
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  auto connect = [&] {
    return InternetConnectW(session, u"127.0.0.1", peer.port(), u"u", u"p",
                            INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  };
  ScopedInternet connection(connect());
  ASSERT_TRUE(connection);
  std::thread canceller([&] {
    while (peer.trickles() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    FtpCancelCallsInProgress();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/folder"));
  EXPECT_EQ(GetLastError(),
            static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  canceller.join();
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FTP_DROPPED));

  ScopedInternet later(connect());
  EXPECT_TRUE(later);
  InternetCloseHandle(session);
}

// The command of a transfer goes out while its data connection is being
// made. When that connect fails, a server that refused the command at once
// leaves the control connection in step; one that says nothing may still be
// waiting for the connection, so the control connection is dropped.
TEST(FtpDataConnectTest,
     AFailedDataConnectKeepsTheControlConnectionOnlyInStep) {
  struct Case {
    const char* reply;  // the peer's answer to RETR and STOR; "" for none
    DWORD error;
    bool usable;
  };
  const Case cases[] = {
      {"550 No such file", ERROR_INTERNET_EXTENDED_ERROR, true},
      {"", ERROR_INTERNET_CANNOT_CONNECT, false},
  };
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  for (const Case& c : cases) {
    for (const DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
      SCOPED_TRACE(std::string(c.reply) +
                   (access == GENERIC_READ ? " RETR" : " STOR"));
      testing::TricklingPeer peer(
          {.verb = "NONE", .closedDataPort = true, .transferReply = c.reply});
      ScopedInternet connection(
          InternetConnectW(session, u"127.0.0.1", peer.port(), u"u", u"p",
                           INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
      ASSERT_TRUE(connection) << GetLastError();
      EXPECT_EQ(FtpOpenFileW(connection.get(), u"/f", access, 0x84000002, 0),
                nullptr);
      EXPECT_EQ(GetLastError(), c.error);
      EXPECT_EQ(FtpSetCurrentDirectoryW(connection.get(), u"/") != FALSE,
                c.usable);
    }
  }
  InternetCloseHandle(session);
}

INSTANTIATE_TEST_SUITE_P(Trickling, TrickleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrickleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tessory::ftp
