// The HTTP answers of the DDNS road, as the lookup reads them: when an answer
// is whole, then its text in the ANSI code page, its body, and either the
// service's "FTPPORT/HTTPPORT" or the character set named by the NAS's page.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connect/ddns_answer.h"
#include "connect/http_exchange.h"
#include "fuzz/fuzz_check.h"
#include "platform/win32/text.h"

using tessory::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tessory::HttpAnswerComplete(bytes);
  const std::u16string response = AnsiToUtf16(bytes);

  // The service's answer to a lookup.
  if (auto body = tessory::ResponseBody(response); body && body->size() != 1) {
    const tessory::PortFields ports = tessory::ParsePortFields(*body);
    Check(ports.ftpPort >= 0 && ports.httpPort >= 0, "a port is not negative");
  }

  // The NAS's character-set page, read in lower case.
  const std::u16string lower = AsciiLower(response);
  if (auto body = tessory::ResponseBody(lower)) {
    const int flag = tessory::CharsetFlagOf(*body);
    Check(flag >= -1 && flag <= 1, "a charset flag is -1, 0 or 1");
  }
  return 0;
}
