/*
 * Provides IPv4 name lookup and a TCP stream that blocks up to a deadline, built on non-blocking
 * POSIX sockets. Every wait goes through PollUntil, which polls again after a signal against a
 * fixed steady-clock deadline, so a signal never makes a wait longer. FailWithErrno and TimedOut
 * turn failures into NetResult values and store the Windows-style code in the thread's last-error
 * value. A stream must be connected with Connect before SendAll or Receive; both report EBADF
 * otherwise.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "platform/win32/error.h"

namespace tessory::net {
namespace {

using Clock = std::chrono::steady_clock;

NetResult FailWithErrno(int err) {
  SetLastError(ErrorFromErrno(err));
  return NetResult::kFailed;
}

NetResult TimedOut() {
  SetLastError(WSAETIMEDOUT);
  return NetResult::kTimedOut;
}

// Waits for `events` on `fd` until `deadline`, resuming after signals.
// Returns 1 when ready, 0 on time-out, -1 (errno set) on failure.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is computed again on each pass, so a poll cut short by a signal resumes with
    // what remains of the same deadline, not the full wait. A deadline that has already passed
    // still gets one poll with 0 ms, which reports readiness that is already there.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    int waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, waitMs);
    // Only one descriptor is polled, so any positive count means ready. Error and hang-up
    // conditions also count as ready; the caller's next call reports them.
    if (ready >= 0) return ready > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool ResolveFirstIpv4(const std::string& host, std::string* dotted) {
  dotted->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* answer = nullptr;
  // The hints limit the answer to IPv4 stream entries, so ai_addr is a sockaddr_in; only the first
  // entry is used.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || !answer) {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
  bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(answer);
  if (ok) *dotted = text;
  return ok;
}

TcpStream::~TcpStream() { Close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void TcpStream::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

NetResult TcpStream::Connect(std::string_view dottedAddress, uint16_t port,
                             uint32_t timeoutMs) {
  Close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::string text(dottedAddress);
  if (inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
    return FailWithErrno(EINVAL);
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return FailWithErrno(errno);

  Clock::time_point deadline = DeadlineAfter(timeoutMs);
  // On a non-blocking socket, connect usually returns EINPROGRESS; the handshake is then finished
  // by waiting for writability and reading SO_ERROR.
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address),
              sizeof address) != 0) {
    // EINTR leaves the handshake running, so it is waited on just like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) {
      int err = errno;
      Close();
      return FailWithErrno(err);
    }
    int ready = PollUntil(fd_, POLLOUT, deadline);
    if (ready <= 0) {
      int err = errno;
      Close();
      return ready == 0 ? TimedOut() : FailWithErrno(err);
    }
    int err = 0;
    socklen_t length = sizeof err;
    // Writability alone does not mean success: SO_ERROR holds the handshake's outcome, for example
    // ECONNREFUSED for a port with no listener.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) != 0) err = errno;
    if (err != 0) {
      Close();
      return FailWithErrno(err);
    }
  }
  return NetResult::kOk;
}

NetResult TcpStream::SendAll(const void* data, size_t length,
                             uint32_t timeoutMs, size_t* sent) {
  *sent = 0;
  if (fd_ < 0) return FailWithErrno(EBADF);
  const char* bytes = static_cast<const char*>(data);
  while (*sent < length) {
    ssize_t count = send(fd_, bytes + *sent, length - *sent, MSG_NOSIGNAL);
    if (count > 0) {
      *sent += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait for a full buffer takes a fresh deadline, so the whole call may last longer than
      // timeoutMs as long as the peer keeps draining.
      int ready = PollUntil(fd_, POLLOUT, DeadlineAfter(timeoutMs));
      if (ready == 0) return TimedOut();
      if (ready < 0) return FailWithErrno(errno);
      continue;
    }
    // A zero count while bytes remain to be sent is reported as EPIPE.
    return FailWithErrno(count < 0 ? errno : EPIPE);
  }
  return NetResult::kOk;
}

NetResult TcpStream::Receive(void* buffer, size_t capacity, uint32_t timeoutMs,
                             size_t* received) {
  *received = 0;
  if (fd_ < 0) return FailWithErrno(EBADF);
  // Unlike SendAll, one deadline covers every wait in this call.
  Clock::time_point deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    int ready = PollUntil(fd_, POLLIN, deadline);
    if (ready == 0) return TimedOut();
    if (ready < 0) return FailWithErrno(errno);
    ssize_t count = recv(fd_, buffer, capacity, 0);
    if (count > 0) {
      *received = static_cast<size_t>(count);
      return NetResult::kOk;
    }
    if (count == 0) return NetResult::kClosed;
    // Readiness can be reported with no data there, and a signal can interrupt recv; both cases
    // poll again against the same deadline.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return FailWithErrno(errno);
    }
  }
}

}  // namespace tessory::net
