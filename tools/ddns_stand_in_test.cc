#include "tools/ddns_stand_in.h"

#include <gtest/gtest.h>

#include <string>

#include "connect/ddns_request.h"
#include "connect/http_exchange.h"
#include "platform/win32/text.h"

namespace tessory::peers {
namespace {

// The members host, credential and keys are what DdnsStandIn compares against; each case below
// changes one of them.
DdnsServiceConfig TestConfig() {
  DdnsServiceConfig config;
  config.membersHost = "members.qt.localhost";
  config.basicCredential = "dGApuU15r1XbRwEew4VksYtw";
  config.keyA = "test-key-A-13";
  config.keyB = "test-key-B";
  return config;
}

struct Request {
  std::u16string head;
  std::string body;
};

// The request the lookup sends, made with `config`'s values and `form`.
Request SearchRequest(const DdnsServiceConfig& config,
                      const std::string& form) {
  std::string hex;
  EXPECT_TRUE(EncipherSearchForm(form, {config.keyA, config.keyB}, &hex));
  return {SearchRequestHead(config, hex.size()), hex};
}

// The connect tests trust the stand-in's verdict on each request; here it
// must tell a right request from each kind of wrong one.
TEST(DdnsStandInTest, AnswersTheRightRequestAndFlagsEachWrongOne) {
  DdnsStandIn standIn(TestConfig());
  std::string error;
  ASSERT_TRUE(standIn.Start(0, &error)) << error;
  standIn.Register("nas1.qt.localhost", "21/80");
  const std::string form = "search_method=by_host&host=nas1.qt.localhost";

  struct Case {
    const char* what;
    Request request;
    const char* problem;  // the start of it; "" for none
    const char* answerBody;
  };
  DdnsServiceConfig otherCredential = TestConfig();
  otherCredential.basicCredential = "b3UcOZAgoIKhsiqlrDefnfW6";
  DdnsServiceConfig otherHost = TestConfig();
  otherHost.membersHost = "members.other.localhost";
  DdnsServiceConfig otherKeys = TestConfig();
  // Only keyA differs, so the head still matches and the request gets as far as deciphering.
  otherKeys.keyA = "other-key-A-1";
  Request upperHex = SearchRequest(TestConfig(), form);
  for (char& c : upperHex.body) c = static_cast<char>(toupper(c));

  const Case cases[] = {
      {"right", SearchRequest(TestConfig(), form), "", "21/80"},
      {"unregistered name",
       SearchRequest(TestConfig(),
                     "search_method=by_host&host=nas2.qt.localhost"),
       "", "0"},
      {"other credential", SearchRequest(otherCredential, form),
       "the head differs", ""},
      {"other Host", SearchRequest(otherHost, form), "the head differs", ""},
      {"other keys", SearchRequest(otherKeys, form), "the form does not", ""},
      {"uppercase hexadecimal", upperHex, "the body is not", ""},
      {"not a search by host",
       SearchRequest(TestConfig(), "search_method=by_mac&host=nas1"),
       "the form is not", ""},
  };
  // Held for the whole loop, so every exchange runs under these two limits.
  ScopedHttpTimeLimitsForTesting limits(2000, 2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string response;
    ASSERT_EQ(
        HttpExchange("127.0.0.1", standIn.port(), c.request.head,
                     c.request.body.data(), c.request.body.size(), &response),
        0);
    // Connections are handled one at a time and each request is recorded before it is answered, so
    // back() is the request this case just sent.
    ReceivedSearch received = standIn.Requests().back();
    // rfind(prefix, 0) == 0 tests for a prefix and always holds for ""; for those cases the 200
    // status below is what requires an empty problem.
    EXPECT_EQ(received.problem.rfind(c.problem, 0), 0u) << received.problem;
    std::string status = *c.problem ? "400" : "200";
    // Characters 9 to 11 of "HTTP/1.1 200 OK" are the status code.
    EXPECT_EQ(Utf16ToUtf8(response).substr(9, 3), status);
    if (!*c.problem) {
      EXPECT_EQ(
          Utf16ToUtf8(response).substr(response.size() - strlen(c.answerBody)),
          c.answerBody);
    }
  }
}

TEST(DdnsStandInTest, NamesTheMisbehaviours) {
  for (const char* name :
       {"none", "no-head-end", "bare-line-feeds", "silent", "early-close",
        "reset", "slow-trickle", "endless-body"}) {
    EXPECT_TRUE(ParseDdnsMisbehaviour(name).has_value()) << name;
  }
  EXPECT_FALSE(ParseDdnsMisbehaviour("sleepy").has_value());
}

}  // namespace
}  // namespace tessory::peers
