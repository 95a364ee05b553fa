#include "connect/dorvex_account.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connect/http_exchange.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "tools/charset_page.h"
#include "tools/ddns_stand_in.h"
#include "tools/loopback_peer.h"

namespace tessory {
namespace {

using peers::CharsetMisbehaviour;
using peers::CharsetPage;
using peers::DdnsMisbehaviour;
using peers::DdnsStandIn;

// A loopback port on which nothing listens.
uint16_t ClosedPort() {
  // Port 0 asks for any free port. The peer holds it only until this function returns, and that is
  // what leaves the number with nothing behind it.
  peers::LoopbackPeer gone([](peers::PeerConnection&) {});
  std::string error;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(gone.Start(0, &error)) << error;
  return gone.port();
}

// A DDNS service stand-in and a NAS character-set page on loopback, with
// "nas1.qt.localhost" registered on the page's port, and the session as the
// connect handler leaves it (plus marks to see what the lookup wrote).
class DorvexAccountTest : public ::testing::Test {
 public:  // the case tables arrange through the members
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(service_.Start(0, &error)) << error;
    ASSERT_TRUE(page_.Start(0, &error)) << error;
    Reset();
  }

  void Reset() {
    // A fresh config on every Reset undoes whatever a case's arrange step changed, such as
    // webHost, domainSuffix or port.
    config_ = peers::LoopbackServiceConfig();
    config_.port = service_.port();
    service_.SetMisbehaviour(DdnsMisbehaviour::kNone);
    // The registration is the FTP port, a slash and the HTTP port: here 21 and the character-set
    // page's own port, so a good lookup goes on to read that page on loopback.
    service_.Register("nas1.qt.localhost", "21/" + PagePort());
    page_.SetMisbehaviour(CharsetMisbehaviour::kNone);
    page_.SetBody("utf-8");
    MountSession& session = Session();
    session.ftpServerName = u"nas1.qt.localhost";
    // The session starts at 2121 and 7, values no lookup produces, so a test can tell whether the
    // lookup wrote a field or left it alone.
    session.ftpPortText = u"2121";
    session.ftpPort = 2121;
    session.listingUsesUtf8 = 7;
  }

  std::string PagePort() const { return std::to_string(page_.port()); }

  int Lookup() {
    // A fresh account for each call, built from config_ as the case left it; its results are
    // copied out before it is destroyed.
    CDorvex_Account account(config_);
    int result = account.SearchByHost();
    serviceAddress_ = account.serviceAddress();
    nasAddress_ = account.nasAddress();
    endpoint_ = account.endpoint();
    return result;
  }

  // Every request the stand-in received was exactly as expected.
  void ExpectWellFormedRequests() {
    for (const auto& request : service_.Requests()) {
      EXPECT_EQ(request.problem, "") << request.head;
    }
  }

  DdnsServiceConfig config_;
  DdnsStandIn service_{peers::LoopbackServiceConfig()};
  CharsetPage page_;
  std::string serviceAddress_, nasAddress_;
  NasEndpoint endpoint_;
};

TEST_F(DorvexAccountTest, FindsThePortsAndTheCharacterSet) {
  EXPECT_EQ(Lookup(), kConnectOk);
  EXPECT_EQ(serviceAddress_, "127.0.0.1");
  EXPECT_EQ(nasAddress_, "127.0.0.1");
  EXPECT_EQ(Session().ftpPortText, u"21");
  EXPECT_EQ(Session().ftpPort, 21);
  EXPECT_EQ(Session().listingUsesUtf8, 1);
  EXPECT_EQ(endpoint_.ftpPort, 21);
  EXPECT_EQ(endpoint_.httpPort, page_.port());
  EXPECT_EQ(endpoint_.nasAddress, "127.0.0.1");

  // The stand-in deciphered the form with its own keys and found the head
  // exactly as expected, its Content-Length counting "sg=" and the
  // hexadecimal text of the m + 10 enciphered bytes.
  auto requests = service_.Requests();
  // Exactly one exchange with the service for one lookup.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].problem, "");
  const std::string form = "search_method=by_host&host=nas1.qt.localhost";
  EXPECT_EQ(requests[0].form, form);
  // The form is 44 characters, so 54 enciphered bytes, 108 hexadecimal characters and, with "sg=",
  // a Content-Length of 111.
  EXPECT_NE(requests[0].head.find("\r\nContent-Length: " +
                                  std::to_string(2 * (form.size() + 10) + 3) +
                                  "\r\n\r\n"),
            std::string::npos);
  // The page is fetched once, with a bare HTTP/1.0 request line and no header fields.
  EXPECT_EQ(page_.Requests(),
            std::vector<std::string>{"GET /ftp_charset HTTP/1.0\r\n\r\n"});
}

TEST_F(DorvexAccountTest, AcceptsAnswersThatEndTheirHeadOddlyOrArriveSlowly) {
  // Each byte of the trickle comes well within the receive wait, but the
  // whole answer takes longer than one wait.
  ScopedHttpTimeLimitsForTesting limits(2000, 150);
  // Set once before the loop, because Reset touches only the misbehaviour and not the trickle
  // interval.
  service_.SetTrickleIntervalMs(5);
  for (DdnsMisbehaviour misbehaviour :
       {DdnsMisbehaviour::kBareLineFeeds, DdnsMisbehaviour::kSlowTrickle}) {
    // Reset comes first and the misbehaviour after, since Reset sets it back to kNone.
    Reset();
    service_.SetMisbehaviour(misbehaviour);
    // The cast prints which misbehaviour the failing pass used.
    EXPECT_EQ(Lookup(), kConnectOk) << static_cast<int>(misbehaviour);
    EXPECT_EQ(Session().ftpPort, 21);
  }
}

TEST_F(DorvexAccountTest, ReadsTheCharacterSetAsTheNasWritesIt) {
  struct Case {
    const char* body;
    int result;
    int flag;  // listingUsesUtf8 afterwards; it starts at 7
  };
  // Case is ignored and a trailing CR LF is allowed. A body naming both sets is expected to give
  // 0. A spelling without the hyphen, another set or an empty body fails the lookup and leaves the
  // flag at 7.
  const Case cases[] = {
      {"utf-8", kConnectOk, 1},      {"euc-kr", kConnectOk, 0},
      {"EUC-KR\r\n", kConnectOk, 0}, {"UTF-8 or euc-kr", kConnectOk, 0},
      {"utf8", kCharsetUnknown, 7},  {"iso-8859-1", kCharsetUnknown, 7},
      {"", kCharsetUnknown, 7},
  };
  for (const Case& c : cases) {
    Reset();
    page_.SetBody(c.body);
    EXPECT_EQ(Lookup(), c.result) << c.body;
    EXPECT_EQ(Session().listingUsesUtf8, c.flag) << c.body;
  }
}

// Each failure of the lookup, produced by a real failing peer or input.
TEST_F(DorvexAccountTest, EachFailureHasItsCode) {
  // Waits that must run out are made short; the real ones are tested in
  // http_exchange_test.cc.
  ScopedHttpTimeLimitsForTesting limits(2000, 300);
  // Taken once, before the table, and captured by the two cases that need a port with nothing
  // behind it.
  const uint16_t closedPort = ClosedPort();
  struct Case {
    const char* what;
    std::function<void(DorvexAccountTest&)> arrange;
    int code;
    size_t requestsToService;
    bool portsWritten;  // the service's answer gave both ports
  };
  // requestsToService is 0 where the lookup must stop before sending anything: a name that does
  // not resolve, or a connect that finds no listener.
  const Case cases[] = {
      {"service host does not resolve",
       [](auto& t) { t.config_.webHost = "ddns.invalid"; },
       kDdnsServiceNotResolved, 0, false},
      {"NAS name does not resolve",
       [](auto& t) {
         // The NAS name must end in the suffix, so both change together; names under .invalid
         // never resolve.
         t.config_.domainSuffix = ".nass.invalid";
         Session().ftpServerName = u"nas1.nass.invalid";
       },
       kNasNameNotResolved, 0, false},
      {"service silent",
       [](auto& t) { t.service_.SetMisbehaviour(DdnsMisbehaviour::kSilent); },
       kDdnsExchangeFailed, 1, false},
      {"service resets",
       [](auto& t) { t.service_.SetMisbehaviour(DdnsMisbehaviour::kReset); },
       kDdnsExchangeFailed, 1, false},
      {"service answers without end",
       [](auto& t) {
         t.service_.SetMisbehaviour(DdnsMisbehaviour::kEndlessBody);
       },
       kDdnsExchangeFailed, 1, false},
      {"nothing listens on the service port",
       [closedPort](auto& t) { t.config_.port = closedPort; },
       kDdnsExchangeFailed, 0, false},
      {"name not registered",
       [](auto&) { Session().ftpServerName = u"other.qt.localhost"; },
       kNotRegistered, 1, false},
      {"FTP port 0",
       [](auto& t) { t.service_.Register("nas1.qt.localhost", "0/80"); },
       kFtpPortZero, 1, false},
      {"FTP port not a number",
       [](auto& t) { t.service_.Register("nas1.qt.localhost", "ftp/80"); },
       kFtpPortZero, 1, false},
      {"HTTP port 0",
       [](auto& t) { t.service_.Register("nas1.qt.localhost", "21/0"); },
       kHttpPortZero, 1, false},
      {"HTTP port missing",
       [](auto& t) { t.service_.Register("nas1.qt.localhost", "21"); },
       kHttpPortZero, 1, false},
      {"NAS page silent",
       [](auto& t) { t.page_.SetMisbehaviour(CharsetMisbehaviour::kSilent); },
       kNasExchangeFailed, 1, true},
      {"nothing listens on the NAS's HTTP port",
       [closedPort](auto& t) {
         // The service answers with both ports, but nothing listens on the HTTP one. The ports are
         // therefore written before the page exchange fails.
         t.service_.Register("nas1.qt.localhost",
                             "21/" + std::to_string(closedPort));
       },
       kNasExchangeFailed, 1, true},
      {"NAS page without head end",
       [](auto& t) {
         // A page that never ends its head counts as an unknown character set, not as a failed
         // exchange.
         t.page_.SetMisbehaviour(CharsetMisbehaviour::kNoHeadEnd);
       },
       kCharsetUnknown, 1, true},
      {"NAS page names neither set",
       [](auto& t) { t.page_.SetBody("latin-1"); }, kCharsetUnknown, 1, true},
      {"service answer without head end",
       [](auto& t) {
         t.service_.SetMisbehaviour(DdnsMisbehaviour::kNoHeadEnd);
       },
       kDdnsNoHeadEnd, 1, false},
      {"service closes inside its first line",
       [](auto& t) {
         // Closing inside the status line gives the same code as an answer whose head never ends.
         t.service_.SetMisbehaviour(DdnsMisbehaviour::kEarlyClose);
       },
       kDdnsNoHeadEnd, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const size_t before = service_.Requests().size();
    c.arrange(*this);
    EXPECT_EQ(Lookup(), c.code);
    EXPECT_EQ(service_.Requests().size() - before, c.requestsToService);
    // 2121 stays unless the service's answer gave both ports; the portsWritten cases show the
    // ports are written before the page is read.
    EXPECT_EQ(Session().ftpPort, c.portsWritten ? 21 : 2121);
    EXPECT_EQ(Session().ftpPortText, c.portsWritten ? u"21" : u"2121");
    // No case reaches a readable character set, so the flag keeps its starting 7.
    EXPECT_EQ(Session().listingUsesUtf8, 7);
  }
  // Checked once over the whole log, after every case has added its requests.
  ExpectWellFormedRequests();
}

TEST_F(DorvexAccountTest, RefusesALabelThatIsNotADnsLabelBeforeAnything) {
  const std::u16string kSuffix = u".qt.localhost";
  // Each name breaks one rule: an empty label, a hyphen at either end, a dot inside the label,
  // characters other than letters, digits and hyphen, non-ASCII text, 64 or more characters, or a
  // name not ending in the suffix.
  const std::u16string refused[] = {
      kSuffix,
      u"-nas" + kSuffix,
      u"nas-" + kSuffix,
      u"my.nas" + kSuffix,
      u"nas&host=x" + kSuffix,
      u"나스" + kSuffix,
      std::u16string(64, u'n') + kSuffix,
      std::u16string(470, u'n') + kSuffix,  // past the cipher's buffers
      u"nas1.qt.localhost.evil",            // not under the suffix
  };
  // No Reset here, because only the name changes and none of these lookups may reach the service.
  for (const std::u16string& name : refused) {
    Session().ftpServerName = name;
    EXPECT_EQ(Lookup(), kInvalidHostLabel) << Utf16ToUtf8(name);
    // An empty service address shows the lookup stopped before resolving the service host.
    EXPECT_EQ(serviceAddress_, "") << "stopped before resolving";
  }
  // None of the refused names produced a request.
  EXPECT_TRUE(service_.Requests().empty());

  // The longest label passes.
  const std::string longest(63, 'n');
  service_.Register(longest + ".qt.localhost", "21/" + PagePort());
  Session().ftpServerName = Utf8ToUtf16(longest) + kSuffix;
  EXPECT_EQ(Lookup(), kConnectOk);
  ExpectWellFormedRequests();
}

}  // namespace
}  // namespace tessory
