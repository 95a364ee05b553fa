#include "connect/ddns_request.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/text.h"

namespace tessory {
namespace {

TEST(IsValidHostLabelTest, AcceptsOnlyOneDnsLabel) {
  struct Case {
    std::u16string label;
    bool valid;
  };
  const Case cases[] = {
      {u"nas1", true},
      {u"My-Nas-2", true},
      {u"a", true},
      {u"0", true},
      {std::u16string(63, u'x'), true},
      {std::u16string(64, u'x'), false},
      {u"", false},
      {u"-nas", false},
      {u"nas-", false},
      {u"nas.sub", false},
      {u"nas_1", false},
      {u"nas 1", false},
      {u"nas&host=x", false},
      {u"나스", false},
      {u"nas\r\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidHostLabel(c.label), c.valid) << Utf16ToUtf8(c.label);
  }
}

TEST(HostLabelOfTest, StripsTheSuffixWithoutRegardToCase) {
  EXPECT_EQ(HostLabelOf(u"nas1.qt.localhost", ".qt.localhost"), u"nas1");
  EXPECT_EQ(HostLabelOf(u"NAS1.QT.Localhost", ".qt.localhost"), u"NAS1");
  EXPECT_EQ(HostLabelOf(u".qt.localhost", ".qt.localhost"), u"");
  EXPECT_FALSE(HostLabelOf(u"nas1.qt.localhosx", ".qt.localhost"));
  EXPECT_FALSE(HostLabelOf(u"localhost", ".qt.localhost"));
}

DdnsServiceConfig TestConfig() {
  DdnsServiceConfig config;
  config.membersHost = "members.qt.localhost";
  config.basicCredential = "dGVzdC11c2VyOnRlc3QtcHcx";
  return config;
}

TEST(SearchRequestTest, TheHeadIsExactAndCountsTheWholeBody) {
  const std::u16string form = SearchFormText(u"nas1.qt.localhost");
  EXPECT_EQ(form, u"search_method=by_host&host=nas1.qt.localhost");
  const std::string formBytes = Utf16ToAnsi(form);
  const size_t m = formBytes.size();

  std::string hex;
  ASSERT_TRUE(
      EncipherSearchForm(formBytes, {"test-key-A-13", "test-key-B"}, &hex));
  EXPECT_EQ(hex.size(), 2 * (m + 10));
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

  EXPECT_EQ(Utf16ToUtf8(SearchRequestHead(TestConfig(), hex.size())),
            "POST /dorvex_ddns/ddns_search_by_host.php HTTP/1.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "User-Agent: Quelta DDNS client 1.0\r\n"
            "Host: members.qt.localhost\r\n"
            "Authorization: Basic dGVzdC11c2VyOnRlc3QtcHcx\r\n"
            "Content-Length: " +
                std::to_string(2 * (m + 10) + 3) +
                "\r\n\r\n"
                "sg=");
}

TEST(SearchRequestTest, AFormPastTheCipherBuffersIsNotEnciphered) {
  std::string hex = "left over";
  const FormCipherKeys keys{"test-key-A-13", "test-key-B"};
  EXPECT_TRUE(
      EncipherSearchForm(std::string(kMaxSearchFormBytes, 'a'), keys, &hex));
  EXPECT_EQ(hex.size(), 2 * (kMaxSearchFormBytes + 10));
  EXPECT_LT(hex.size(), kHexBufferChars);
  EXPECT_FALSE(EncipherSearchForm(std::string(kMaxSearchFormBytes + 1, 'a'),
                                  keys, &hex));
  EXPECT_EQ(hex, "");
}

}  // namespace
}  // namespace tessory
