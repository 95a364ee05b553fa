// How the DDNS lookup reads the two answers it gets: the service's
// "FTPPORT/HTTPPORT" and the NAS's character-set page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessory {

// The body of an HTTP response: what follows the first "\r\n\r\n", or, when
// there is none, what follows the first "\n\n". Nothing when neither occurs.
std::optional<std::u16string_view> ResponseBody(std::u16string_view response);

// A port field read as the service writes it: leading white space skipped,
// then decimal digits up to the first other character. No digits reads as 0;
// values beyond INT32_MAX stay at INT32_MAX.
int32_t ReadPortField(std::u16string_view field);

struct PortFields {
  int32_t ftpPort = 0;         // 0: missing, not a number, or registered as 0
  int32_t httpPort = 0;        // likewise
  std::u16string ftpPortText;  // the first field as written
};

// Splits the body at "/" (empty fields make no field) and reads the first
// two fields as the FTP and the HTTP port.
PortFields ParsePortFields(std::u16string_view body);

// The character set the NAS names in its page's body, compared without
// regard to ASCII case: 0 when "euc-kr" occurs anywhere (even beside
// "utf-8"), 1 when only "utf-8" does, -1 when neither.
int CharsetFlagOf(std::u16string_view body);

}  // namespace tessory
