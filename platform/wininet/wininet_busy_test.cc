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

}  // namespace
}  // namespace tessory::ftp
