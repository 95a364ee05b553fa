/*
 * Wraps the POSIX socket calls the FTP client uses: resolving a host to endpoints, a non-blocking
 * TCP connect split into a start and a finish, and sends and receives that loop over partial
 * transfers and would-block results. Every wait goes through WaitForSocket, which is bounded by
 * both a per-call timeout and the operation's Deadline and polls in slices, so the deadline is
 * looked at again between them. A Socket owns its descriptor and an optional TLS link; when the
 * link is present, SendAll and ReceiveSome hand the bytes to it instead of the raw descriptor.
 */
#include "platform/wininet/ftp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <chrono>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_tls.h"

namespace tessory::ftp {
namespace {

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool IsHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Accepts dot-separated labels of 1 to 63 letters, digits, '-' or '_', at most 253 characters in
// all once one trailing dot is dropped; "nas.local." passes, while "a..b", "a b" and "." fail.
bool IsWellFormedHostName(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > kMaxHostNameLength) return false;
  size_t labelLength = 0;
  for (char c : name) {
    if (c == '.') {
      if (labelLength == 0) return false;
      labelLength = 0;
    } else if (IsHostNameCharacter(c)) {
      if (++labelLength > kMaxLabelLength) return false;
    } else {
      return false;
    }
  }
  // A name left ending in a dot, such as "a.." after its trailing dot was dropped, ends with an
  // empty label and fails here.
  return labelLength > 0;
}

// How often a wait looks whether it has been cancelled.
constexpr int kCancelCheckMs = 200;

}  // namespace

void TlsLinkFree::operator()(TlsLink* link) const { delete link; }

DWORD WaitForSocket(int fd, short events, int timeoutMs,
                    const Deadline& deadline) {
  // The per-call timeout is combined with the operation's deadline; when LeftMs reports 0, the
  // wait returns that combined deadline's error.
  const Deadline end = Deadline::In(timeoutMs).Or(deadline);
  for (;;) {
    const int left = end.LeftMs(kCancelCheckMs);
    if (left == 0) return end.Error();
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, left);
    if (n > 0) return 0;  // ready, or an error the next call will report
    // EINTR, or a slice that ends with nothing ready (n == 0), loops back so the remaining time
    // and the deadline are worked out afresh.
    if (n < 0 && errno != EINTR) return InternetErrorFromErrno(errno);
  }
}

Endpoint WithPort(const Endpoint& endpoint, uint16_t port) {
  Endpoint out = endpoint;
  // Any family other than AF_INET6 is treated as IPv4, so the endpoint must hold one of the two.
  if (out.address.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&out.address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&out.address)->sin_port = htons(port);
  }
  return out;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this guard a self-move would close the descriptor before copying it; other is then set
  // to -1 so it no longer refers to the descriptor.
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    tls_ = std::move(other.tls_);
    other.fd_ = -1;
  }
  return *this;
}

void Socket::Close() {
  // The TLS link is dropped before the descriptor it runs over is closed.
  tls_.reset();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DWORD ResolveHost(const std::string& host, uint16_t port,
                  std::vector<Endpoint>* out) {
  out->clear();
  std::string name = host;
  // A bracketed IPv6 literal, as store keys write it, is unwrapped: "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  in6_addr ignored;
  // Numeric addresses skip the host-name check and get AI_NUMERICHOST, so getaddrinfo does no name
  // lookup for them.
  const bool numeric = inet_pton(AF_INET, name.c_str(), &ignored) == 1 ||
                       inet_pton(AF_INET6, name.c_str(), &ignored) == 1;
  if (!numeric && !IsWellFormedHostName(name)) {
    return ERROR_INTERNET_INVALID_URL;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = numeric ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return ERROR_INTERNET_NAME_NOT_RESOLVED;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // Entries too large for an Endpoint are skipped; if every entry is, the result is
    // ERROR_INTERNET_NAME_NOT_RESOLVED.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    memcpy(&e.address, a->ai_addr, a->ai_addrlen);
    e.length = a->ai_addrlen;
    out->push_back(e);
  }
  freeaddrinfo(found);
  return out->empty() ? ERROR_INTERNET_NAME_NOT_RESOLVED : 0;
}

DWORD StartConnectTcp(const Endpoint& endpoint, Socket* out) {
  Socket s(socket(endpoint.address.ss_family,
                  SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return ERROR_INTERNET_CANNOT_CONNECT;
  const int one = 1;
  // Commands and replies are small and each waits for the other; the data
  // connections write large blocks, for which this changes nothing.
  setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Only an immediate failure is reported here; the outcome of a connect still in progress is read
  // later, from SO_ERROR, by FinishConnectTcp.
  if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&endpoint.address),
              endpoint.length) != 0 &&
      errno != EINPROGRESS) {
    return ERROR_INTERNET_CANNOT_CONNECT;
  }
  *out = std::move(s);
  return 0;
}

DWORD FinishConnectTcp(const Socket& socket, int timeoutMs,
                       const Deadline& deadline) {
  const DWORD waited = WaitForSocket(socket.fd(), POLLOUT, timeoutMs, deadline);
  if (waited != 0) return waited;
  int err = 0;
  socklen_t len = sizeof err;
  // Writability means the connect has ended, and SO_ERROR tells how: ETIMEDOUT maps to
  // ERROR_INTERNET_TIMEOUT, and any other failure to ERROR_INTERNET_CANNOT_CONNECT.
  if (getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 ||
      err != 0) {
    return err == ETIMEDOUT ? ERROR_INTERNET_TIMEOUT
                            : ERROR_INTERNET_CANNOT_CONNECT;
  }
  return 0;
}

DWORD ConnectTcp(const Endpoint& endpoint, int timeoutMs, Socket* out,
                 const Deadline& deadline) {
  Socket s;
  DWORD err = StartConnectTcp(endpoint, &s);
  if (err == 0) err = FinishConnectTcp(s, timeoutMs, deadline);
  // *out is replaced only on success and is left as it was on any failure.
  if (err == 0) *out = std::move(s);
  return err;
}

DWORD SendAll(const Socket& socket, const void* data, size_t size,
              int timeoutMs, const Deadline& deadline) {
  if (socket.tls() != nullptr) {
    return socket.tls()->Send(data, size, timeoutMs, deadline);
  }
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; a
    // send that returns 0 is also reported as EPIPE below.
    const ssize_t n = send(socket.fd(), p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const DWORD waited =
          WaitForSocket(socket.fd(), POLLOUT, timeoutMs, deadline);
      if (waited != 0) return waited;
      continue;
    }
    return InternetErrorFromErrno(n < 0 ? errno : EPIPE);
  }
  return 0;
}

DWORD ReceiveSome(const Socket& socket, void* buffer, size_t size,
                  int timeoutMs, size_t* received, const Deadline& deadline) {
  *received = 0;
  if (socket.tls() != nullptr) {
    return socket.tls()->Receive(buffer, size, timeoutMs, received, deadline);
  }
  for (;;) {
    const ssize_t n = recv(socket.fd(), buffer, size, 0);
    // Zero bytes means the peer closed its side; this is returned as success with *received 0, and
    // telling it apart is the caller's part.
    if (n >= 0) {
      *received = static_cast<size_t>(n);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return InternetErrorFromErrno(errno);
    }
    const DWORD waited =
        WaitForSocket(socket.fd(), POLLIN, timeoutMs, deadline);
    if (waited != 0) return waited;
  }
}

DWORD FinishSending(const Socket& socket, int timeoutMs,
                    const Deadline& deadline) {
  // Half-closes the sending side, then discards whatever arrives until the peer's end of stream,
  // so the socket is closed only after the peer has finished with it.
  shutdown(socket.fd(), SHUT_WR);
  char sink[16384];
  for (;;) {
    const ssize_t n = recv(socket.fd(), sink, sizeof sink, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return InternetErrorFromErrno(errno);
    }
    const DWORD waited =
        WaitForSocket(socket.fd(), POLLIN, timeoutMs, deadline);
    if (waited != 0) return waited;
  }
}

DWORD PeerEndpoint(const Socket& socket, Endpoint* out) {
  // The length must start as the buffer's size, and getpeername sets it to the address's actual
  // length.
  out->length = sizeof out->address;
  if (getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&out->address),
                  &out->length) != 0) {
    return InternetErrorFromErrno(errno);
  }
  return 0;
}

}  // namespace tessory::ftp
