#include "connect/ddns_answer.h"

#include <limits>

#include "platform/win32/text.h"

namespace tessory {

std::optional<std::u16string_view> ResponseBody(std::u16string_view response) {
  for (std::u16string_view headEnd : {u"\r\n\r\n", u"\n\n"}) {
    size_t at = response.find(headEnd);
    if (at != std::u16string_view::npos) {
      return response.substr(at + headEnd.size());
    }
  }
  return std::nullopt;
}

int32_t ReadPortField(std::u16string_view field) {
  size_t i = 0;
  while (i < field.size() &&
         (field[i] == u' ' || (field[i] >= u'\t' && field[i] <= u'\r'))) {
    ++i;
  }
  int64_t value = 0;
  for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
    value = value * 10 + (field[i] - u'0');
    if (value > std::numeric_limits<int32_t>::max()) {
      return std::numeric_limits<int32_t>::max();
    }
  }
  return static_cast<int32_t>(value);
}

PortFields ParsePortFields(std::u16string_view body) {
  std::u16string_view fields[2];
  size_t count = 0;
  size_t start = 0;
  while (count < 2 && start <= body.size()) {
    size_t end = body.find(u'/', start);
    if (end == std::u16string_view::npos) end = body.size();
    if (end > start) fields[count++] = body.substr(start, end - start);
    start = end + 1;
  }
  PortFields ports;
  ports.ftpPort = ReadPortField(fields[0]);
  ports.httpPort = ReadPortField(fields[1]);
  ports.ftpPortText = std::u16string(fields[0]);
  return ports;
}

int CharsetFlagOf(std::u16string_view body) {
  std::u16string lower = AsciiLower(body);
  if (lower.find(u"euc-kr") != std::u16string::npos) return 0;
  if (lower.find(u"utf-8") != std::u16string::npos) return 1;
  return -1;
}

}  // namespace tessory
