#include "connect/ddns_request.h"

#include <cstdint>
#include <cstdio>

#include "platform/win32/text.h"

namespace tessory {

bool IsValidHostLabel(std::u16string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == u'-' || label.back() == u'-') return false;
  for (char16_t c : label) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
              (c >= u'0' && c <= u'9') || c == u'-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::u16string_view> HostLabelOf(std::u16string_view ddnsName,
                                               std::string_view suffix) {
  if (ddnsName.size() < suffix.size()) return std::nullopt;
  std::u16string_view tail = ddnsName.substr(ddnsName.size() - suffix.size());
  if (!AsciiEqualsIgnoreCase(tail, Utf8ToUtf16(suffix))) return std::nullopt;
  return ddnsName.substr(0, ddnsName.size() - suffix.size());
}

std::u16string SearchFormText(std::u16string_view ddnsName) {
  return u"search_method=by_host&host=" + std::u16string(ddnsName);
}

bool EncipherSearchForm(std::string_view formBytes, const FormCipherKeys& keys,
                        std::string* hex) {
  hex->clear();
  if (formBytes.size() > kMaxSearchFormBytes) return false;
  uint8_t enciphered[kCipherBufferBytes] = {};
  int n = FormCipher(reinterpret_cast<const uint8_t*>(formBytes.data()),
                     formBytes.size(), enciphered, keys);
  if (n < 0 || static_cast<size_t>(n) * 2 >= kHexBufferChars) return false;
  static const char kDigits[] = "0123456789abcdef";
  hex->reserve(static_cast<size_t>(n) * 2);
  for (int i = 0; i < n; ++i) {
    *hex += kDigits[enciphered[i] >> 4];
    *hex += kDigits[enciphered[i] & 15];
  }
  return true;
}

std::u16string SearchRequestHead(const DdnsServiceConfig& config,
                                 size_t hexLength) {
  char contentLength[64];
  std::snprintf(contentLength, sizeof contentLength,
                "Content-Length: %zu\r\n\r\n", hexLength + 3);
  std::string head =
      "POST /dorvex_ddns/ddns_search_by_host.php HTTP/1.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "User-Agent: Quelta DDNS client 1.0\r\n"
      "Host: " +
      config.membersHost +
      "\r\n"
      "Authorization: Basic " +
      config.basicCredential + "\r\n" + contentLength + "sg=";
  return Utf8ToUtf16(head);
}

}  // namespace tessory
