// One request and its answer over a fresh TCP connection, as the DDNS lookup
// needs it: bounded waits, a bounded answer, and the answer kept as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessory {

// The longest wait for the connection to be made, and for each receive.
constexpr uint32_t kHttpConnectWaitMs = 15000;
constexpr uint32_t kHttpReceiveWaitMs = 15000;
// The most bytes of an answer; a peer that sends more fails the exchange.
constexpr size_t kHttpMaxResponseBytes = 64 * 1024;
// The most bytes taken per receive.
constexpr size_t kHttpReceiveChunkBytes = 512;

// Whether `answer`, as received so far, is whole: its head has ended
// ("\r\n\r\n") and the part after it is at least as long as the head's
// Content-Length says. Without a Content-Length only the peer's close ends
// the answer (false).
bool HttpAnswerComplete(std::string_view answer);

// Sends `request` (converted to the ANSI code page) and then, when
// `bodyLength` is above 0, the body's bytes to the dotted IPv4 address and
// port, then receives until one of:
//  - the answer's head has ended ("\r\n\r\n") and the part after it is at
//    least as long as the head's Content-Length says: 0;
//  - the peer closes the connection: 0;
//  - the connection is not made in time, a receive fails or waits too long,
//    or the answer grows past kHttpMaxResponseBytes: -1.
// *response receives what arrived, decoded from the ANSI code page, in
// either case. Lines of trace go to the debug output (TESSORY_DEBUG); they
// never hold the request, which may carry a credential.
// Any thread; no shared state besides the time limits below.
int HttpExchange(std::string_view address, uint16_t port,
                 std::u16string_view request, const char* body,
                 size_t bodyLength, std::u16string* response);

// Test hook: replaces the two time limits, process-wide, for the exchanges
// started while it lives, and restores the constants when it ends. One at a
// time.
class ScopedHttpTimeLimitsForTesting final {
 public:
  ScopedHttpTimeLimitsForTesting(uint32_t connectWaitMs,
                                 uint32_t receiveWaitMs);
  ~ScopedHttpTimeLimitsForTesting();
  ScopedHttpTimeLimitsForTesting(const ScopedHttpTimeLimitsForTesting&) =
      delete;
  ScopedHttpTimeLimitsForTesting& operator=(
      const ScopedHttpTimeLimitsForTesting&) = delete;
};

}  // namespace tessory
