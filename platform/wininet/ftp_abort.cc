#include "platform/wininet/ftp_abort.h"

#include <algorithm>
#include <chrono>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_limits.h"

namespace tessory::ftp {
namespace {

// PWD's reply: "257 "/path" is the current directory".
constexpr int kPwdReply = 257;
// The transfer's replies (its end, and any notices before it), the abort's
// one or two, and PWD's: a server that sends more is not in step with us.
constexpr int kMaxReplies = 8;

}  // namespace

DWORD AbortRetrieve(FtpControl& control) {
  using Clock = std::chrono::steady_clock;
  const int limitMs = std::min(kAbortTimeoutMs, CurrentTimeLimits().replyMs);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(limitMs);
  // Plain ABOR, without the telnet interrupt and urgent mark before it: the
  // data connection is closed already, which is what frees a server busy
  // sending, and some servers take the telnet bytes as the start of a line
  // and never answer that ABOR.
  DWORD err = control.Send("ABOR");
  bool marked = false;
  for (int replies = 0; err == 0; ++replies) {
    if (replies == kMaxReplies) {
      err = ERROR_INTERNET_EXTENDED_ERROR;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    err = control.WaitForReply(static_cast<int>(
        std::max<int64_t>(0, static_cast<int64_t>(left.count()))));
    if (err != 0) break;
    FtpReply reply;
    err = control.ReadReply(&reply);
    if (err != 0) return err;  // the connection is closed already
    if (marked && reply.code == kPwdReply) return 0;
    if (!marked) {
      // The first reply after ABOR ends the transfer: the server is back
      // at its commands, and reads the marker as one. Sent with ABOR, the
      // marker can reach a server still inside its transfer, which takes
      // ABOR from what it reads and drops the rest (Pure-FTPd).
      marked = true;
      err = control.Send("PWD");
    }
  }
  control.Break();
  return err;
}

}  // namespace tessory::ftp
