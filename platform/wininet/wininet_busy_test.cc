// A passing 425 (a server whose passive ports ran out for a moment) is tried
// again on the same connection within the call's deadline; one that lasts
// fails the call as any refusal.
#include <string>

#include "platform/wininet/ftp_data.h"
#include "platform/wininet/ftp_test_support.h"
#include "testing/trickle_peer.h"

namespace tessory::ftp {
namespace {

TEST(DataBusyTest, APassingRefusalOfTheDataConnectionIsTriedAgain) {
  struct Case {
    const char* verb;  // the command answered 425
    int times;
    bool listed;  // the listing comes through
  };
  const Case cases[] = {
      {"EPSV", 2, true},
      {"LIST", 2, true},
      {"EPSV", 100, false},
      {"LIST", 100, false},
  };
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " x" + std::to_string(c.times));
    // No command trickles here: only the refusals.
    testing::TricklingPeer peer(
        {.verb = "NONE", .busyVerb = c.verb, .busyTimes = c.times});
    ScopedInternet connection(
        InternetConnectW(session, u"127.0.0.1", peer.port(), u"u", u"p",
                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_TRUE(connection) << GetLastError();
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FtpFindFirstFileW(connection.get(), u"*", &data, 0, 0), nullptr);
    // An empty listing reads as "no more files"; a refusal as anything else.
    EXPECT_EQ(GetLastError() == ERROR_NO_MORE_FILES, c.listed)
        << GetLastError();
    EXPECT_EQ(peer.busyAnswered(), c.listed ? c.times : kDataBusyRetries + 1);
  }
  InternetCloseHandle(session);
}

// A store answered 425 took none of its bytes: it is made again, its first
// block with it (that block went out beside the command, before the reply),
// whether the content is one block or more.
TEST(DataBusyTest, AStoreRefusedForAMomentIsMadeAgainWhole) {
  struct Case {
    int blocks;
    int times;
    bool stored;
  };
  const Case cases[] = {
      {1, 2, true},
      {3, 2, true},
      {1, 100, false},
      {3, 100, false},
  };
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.blocks) + " blocks, 425 x" +
                 std::to_string(c.times));
    testing::TricklingPeer peer(
        {.verb = "NONE", .busyVerb = "STOR", .busyTimes = c.times});
    ScopedInternet connection(
        InternetConnectW(session, u"127.0.0.1", peer.port(), u"u", u"p",
                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_TRUE(connection) << GetLastError();
    HINTERNET file = FtpOpenFileW(connection.get(), u"f.bin", GENERIC_WRITE,
                                  FTP_TRANSFER_TYPE_BINARY, 0);
    ASSERT_NE(file, nullptr) << GetLastError();
    std::string sent;
    bool wrote = true;
    for (int i = 0; i < c.blocks; ++i) {
      const std::string block(1000 + i, static_cast<char>('a' + i));
      DWORD written = 0;
      wrote = wrote && InternetWriteFile(file, block.data(), block.size(),
                                         &written) != FALSE;
      sent += block;
    }
    const bool closed = InternetCloseHandle(file) != FALSE;
    EXPECT_EQ(wrote && closed, c.stored);
    if (c.stored) {
      EXPECT_TRUE(peer.stored() == sent);
      EXPECT_EQ(peer.busyAnswered(), c.times);
    } else {
      EXPECT_EQ(peer.busyAnswered(), kDataBusyRetries + 1);
    }
  }
  InternetCloseHandle(session);
}

}  // namespace
}  // namespace tessory::ftp
