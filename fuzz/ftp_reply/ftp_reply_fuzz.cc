// The FTP reply reader on what a server sends on the control connection,
// given through a socket pair, and the readers of the replies' texts: FEAT's
// list, and the ports of EPSV's and PASV's answers.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/fuzz_check.h"
#include "platform/win32/error.h"
#include "platform/wininet/ftp_control.h"
#include "platform/wininet/ftp_data.h"

namespace {

using tessory::fuzz::Check;
using namespace tessory::ftp;

// The most replies one input is read for; each is at least a line.
constexpr int kMaxReplies = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  // The server's side: everything at once, then its end. What does not fit
  // in the socket's buffer is not sent (the fuzzer's inputs are smaller).
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(ends[1], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(ends[1]);

  FtpControl control{Socket(ends[0])};
  FtpReply reply;
  for (int i = 0; i < kMaxReplies && control.ReadReply(&reply) == 0; ++i) {
    Check(reply.code >= 100 && reply.code <= 599, "a reply's code is FTP's");
    ParseFeatures(reply.text);
    const std::optional<uint16_t> extended = ParseEpsvPort(reply.text);
    Check(!extended || *extended != 0, "EPSV's port is never 0");
    const std::optional<uint16_t> passive = ParsePasvPort(reply.text);
    Check(!passive || *passive != 0, "PASV's port is never 0");
  }
  return 0;
}
