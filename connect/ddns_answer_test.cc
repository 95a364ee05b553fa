#include "connect/ddns_answer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/win32/text.h"

namespace tessory {
namespace {

TEST(ResponseBodyTest, FindsTheFirstHeadEnd) {
  struct Case {
    std::u16string response;
    bool found;
    std::u16string body;
  };
  const Case cases[] = {
      {u"HTTP/1.1 200 OK\r\nA: b\r\n\r\n21/80", true, u"21/80"},
      {u"HTTP/1.1 200 OK\nA: b\n\n21/80", true, u"21/80"},
      {u"HTTP/1.1 200 OK\r\n\r\n", true, u""},
      // "\r\n\r\n" wins even where a "\n\n" comes earlier.
      {u"A\n\nB\r\n\r\nC", true, u"C"},
      {u"HTTP/1.1 200 OK\r\n\r\nx\r\n\r\ny", true, u"x\r\n\r\ny"},
      {u"HTTP/1.1 200 OK\r\nA: b\r\n21/80", false, u""},
      {u"HTTP/1.1 200 OK\n\r\n21/80", false, u""},
      {u"", false, u""},
  };
  for (const Case& c : cases) {
    auto body = ResponseBody(c.response);
    ASSERT_EQ(body.has_value(), c.found) << Utf16ToUtf8(c.response);
    if (body) {
      EXPECT_EQ(*body, c.body) << Utf16ToUtf8(c.response);
    }
  }
}

TEST(ParsePortFieldsTest, ReadsTheServicesAnswer) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    std::u16string body;
    int32_t ftp;
    int32_t http;
    std::u16string ftpText;
  };
  const Case cases[] = {
      {u"21/80", 21, 80, u"21"},
      {u"/21/80/", 21, 80, u"21"},
      {u"//21///80//", 21, 80, u"21"},
      {u"2121/8080/extra", 2121, 8080, u"2121"},
      {u"21", 21, 0, u"21"},
      {u"21/", 21, 0, u"21"},
      {u"0/80", 0, 80, u"0"},
      {u"21/0", 21, 0, u"21"},
      {u"ftp/80", 0, 80, u"ftp"},
      {u"  21/\t80", 21, 80, u"  21"},
      {u"21abc/80x", 21, 80, u"21abc"},
      {u"+21/-80", 0, 0, u"+21"},
      {u"21/80\r\n", 21, 80, u"21"},
      {u"99999999999999/1", kMax, 1, u"99999999999999"},
      {u"", 0, 0, u""},
      {u"///", 0, 0, u""},
  };
  for (const Case& c : cases) {
    PortFields ports = ParsePortFields(c.body);
    EXPECT_EQ(ports.ftpPort, c.ftp) << Utf16ToUtf8(c.body);
    EXPECT_EQ(ports.httpPort, c.http) << Utf16ToUtf8(c.body);
    EXPECT_EQ(ports.ftpPortText, c.ftpText) << Utf16ToUtf8(c.body);
  }
}

TEST(CharsetFlagOfTest, EucKrWinsAndCaseDoesNotMatter) {
  struct Case {
    std::u16string body;
    int flag;
  };
  const Case cases[] = {
      {u"utf-8", 1},  {u"UTF-8\r\n", 1},    {u"euc-kr", 0},
      {u"EUC-KR", 0}, {u"utf-8 euc-kr", 0}, {u"charset=Euc-Kr;", 0},
      {u"utf8", -1},  {u"euckr", -1},       {u"iso-8859-1", -1},
      {u"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetFlagOf(c.body), c.flag) << Utf16ToUtf8(c.body);
  }
}

}  // namespace
}  // namespace tessory
