/*
 * Sends one request over a new TCP connection and collects the answer until the peer closes, the
 * head's Content-Length is met, a wait ends, or the answer grows too large. HttpAnswerComplete
 * decides after each receive whether the answer is whole. Both time limits live in atomics that
 * only the scoped test hook changes and then restores, and each exchange reads them once at its
 * start. Trace lines go to the debug output.
 */
#include "connect/http_exchange.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/net/net.h"
#include "platform/win32/error.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// The limits in force; changed only by the test hook.
std::atomic<uint32_t> connectWaitMs{kHttpConnectWaitMs};
// The limits are atomic so that the test hook and exchanges running on other threads each read a
// whole value.
std::atomic<uint32_t> receiveWaitMs{kHttpReceiveWaitMs};

// The format attribute lets the compiler check each Trace call's arguments against its format
// string.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  // A line longer than 255 characters is cut short, because vsnprintf always leaves room for the
  // terminator.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringW(Utf8ToUtf16(line).c_str());
}

// Only `text` is lowered, so `prefix` must already be in lowercase, as kName is.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool HttpAnswerComplete(std::string_view answer) {
  size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  std::string_view head = answer.substr(0, headEnd);
  constexpr std::string_view kName = "content-length:";
  size_t at = 0;
  // Each offset of the head is tried in turn until the name matches.
  while (at < head.size() && !StartsWithIgnoreCase(head.substr(at), kName)) {
    ++at;
  }
  if (at >= head.size()) return false;
  size_t i = at + kName.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  uint64_t contentLength = 0;
  // Reading stops at the first non-digit. With no digits at all, the length stays 0 and the answer
  // counts as complete as soon as its head ends.
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    contentLength = contentLength * 10 + static_cast<uint64_t>(head[i] - '0');
    // Once the value passes the cap, the answer can never become that long, because HttpExchange
    // stops before it does, so the rest of the digits do not matter.
    if (contentLength > kHttpMaxResponseBytes) break;  // cannot be met
  }
  // find guarantees that headEnd + 4 is at most the size. For example, "Content-Length: 5"
  // followed by a 5-byte body gives 5 >= 5, so the answer is complete.
  size_t bodyLength = answer.size() - headEnd - 4;
  Trace("content-length: %llu, data_length %zu\n",
        static_cast<unsigned long long>(contentLength), bodyLength);
  return bodyLength >= contentLength;
}

int HttpExchange(std::string_view address, uint16_t port,
                 std::u16string_view request, const char* body,
                 size_t bodyLength, std::u16string* response) {
  response->clear();
  // Reading the limit once keeps one exchange on one value, even if the test hook changes it
  // partway through.
  const uint32_t receiveWait = receiveWaitMs.load();
  std::string requestBytes = Utf16ToAnsi(request);

  net::TcpStream stream;
  if (stream.Connect(address, port, connectWaitMs.load()) !=
      net::NetResult::kOk) {
    Trace("connect failed, error code %u\n", GetLastError());
    return -1;
  }

  // A failed send is not the end: the peer may still have answered, and
  // the receive below reports a broken connection.
  size_t sent = 0;
  stream.SendAll(requestBytes.data(), requestBytes.size(), receiveWait, &sent);
  Trace("1. send bytes: nSendBytes : %zu\n", sent);
  if (bodyLength > 0) {
    stream.SendAll(body, bodyLength, receiveWait, &sent);
    Trace("2. send bytes: nSendBytes : %zu\n", sent);
  }

  Trace("recv start\n");
  // The start tick is used only for the elapsed time in the trace.
  const DWORD start = GetTickCount();
  std::string answer;
  char buffer[kHttpReceiveChunkBytes];
  // Only the peer's close or a complete answer sets 0; every other way out of the loop leaves -1.
  int result = -1;
  for (;;) {
    size_t received = 0;
    net::NetResult status =
        stream.Receive(buffer, sizeof buffer, receiveWait, &received);
    if (status == net::NetResult::kClosed) {
      result = 0;
      break;
    }
    if (status != net::NetResult::kOk) {
      Trace("socket recv Error code %u, recvLen: -1\n", GetLastError());
      break;
    }
    answer.append(buffer, received);
    // The size check comes before the completeness check, so an answer over the cap fails even if
    // it is whole.
    if (answer.size() > kHttpMaxResponseBytes) {
      Trace("answer longer than %zu bytes\n", kHttpMaxResponseBytes);
      break;
    }
    if (HttpAnswerComplete(answer)) {
      result = 0;
      break;
    }
  }
  Trace("recv end - Elapsed Time %u _ RecvLen : %zu\n", GetTickCount() - start,
        answer.size());
  *response = AnsiToUtf16(answer);
  OutputDebugStringW((*response + u"\n").c_str());
  return result;
}

ScopedHttpTimeLimitsForTesting::ScopedHttpTimeLimitsForTesting(
    uint32_t connectWait, uint32_t receiveWait) {
  // Only exchanges that start after this point see the new limits.
  connectWaitMs = connectWait;
  receiveWaitMs = receiveWait;
}

ScopedHttpTimeLimitsForTesting::~ScopedHttpTimeLimitsForTesting() {
  connectWaitMs = kHttpConnectWaitMs;
  receiveWaitMs = kHttpReceiveWaitMs;
}

}  // namespace tessory
