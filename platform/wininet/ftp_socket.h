// TCP sockets with bounded waits, for the FTP client's control and data
// connections. Every function returns 0 or the Windows internet error code
// that the client reports; none of them throws.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "platform/wininet/ftp_limits.h"

namespace tessory::ftp {

// An address to connect to (IPv4 or IPv6) with its port.
struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The same address with another port.
Endpoint WithPort(const Endpoint& endpoint, uint16_t port);

class TlsLink;  // ftp_tls.h
struct TlsLinkFree {
  void operator()(TlsLink* link) const;
};

// A connected, non-blocking stream socket; closed by the destructor. Once a
// TLS link is attached, SendAll and ReceiveSome go through it.
class Socket final {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept
      : fd_(other.fd_), tls_(std::move(other.tls_)) {
    other.fd_ = -1;
  }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Closes at once, the TLS link with it (nothing more is sent on it).
  void Close();

  void AttachTls(std::unique_ptr<TlsLink, TlsLinkFree> link) {
    tls_ = std::move(link);
  }
  TlsLink* tls() const { return tls_.get(); }

 private:
  int fd_ = -1;
  std::unique_ptr<TlsLink, TlsLinkFree> tls_;  // freed before the descriptor
};

// The addresses of a host name or numeric address (IPv6 may be written in
// brackets). ERROR_INTERNET_INVALID_URL for a name that cannot be a host name
// (empty, too long, characters outside letters, digits, "-", "_" and "."),
// ERROR_INTERNET_NAME_NOT_RESOLVED when the resolver knows no address. The
// resolver's own time-outs bound the wait.
DWORD ResolveHost(const std::string& host, uint16_t port,
                  std::vector<Endpoint>* out);

// Every wait below ends at timeoutMs or `deadline`, whichever comes first;
// a deadline that was cancelled (CancelWaitsInProgress) ends it within a
// fraction of a second with ERROR_INTERNET_OPERATION_CANCELLED.

// Waits for `events` (POLLIN, POLLOUT) on a descriptor. 0 when ready (or
// when the next call on it will report an error), else
// ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_OPERATION_CANCELLED or an error of
// the socket.
DWORD WaitForSocket(int fd, short events, int timeoutMs,
                    const Deadline& deadline);

// Connects within timeoutMs. ERROR_INTERNET_CANNOT_CONNECT when refused or
// unreachable, ERROR_INTERNET_TIMEOUT when the time ran out.
DWORD ConnectTcp(const Endpoint& endpoint, int timeoutMs, Socket* out,
                 const Deadline& deadline = Deadline());
// The same in two steps, so that other work can travel while the peer
// answers: Start sends the connect and returns at once (errors: the socket
// could not be made, or the address was refused on the spot); Finish waits
// for its outcome.
DWORD StartConnectTcp(const Endpoint& endpoint, Socket* out);
DWORD FinishConnectTcp(const Socket& socket, int timeoutMs,
                       const Deadline& deadline = Deadline());

// Sends every byte, waiting at most timeoutMs for each bit of progress.
// ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_CONNECTION_ABORTED (peer gone) or
// ERROR_INTERNET_CONNECTION_RESET.
DWORD SendAll(const Socket& socket, const void* data, size_t size,
              int timeoutMs, const Deadline& deadline = Deadline());

// Receives between 1 and `size` bytes, or sets *received to 0 at the peer's
// orderly end, waiting at most timeoutMs. Errors as SendAll.
DWORD ReceiveSome(const Socket& socket, void* buffer, size_t size,
                  int timeoutMs, size_t* received,
                  const Deadline& deadline = Deadline());

// Ends the sending side (FIN) and reads, bypassing any TLS link, whatever
// the peer still sends until its end, within timeoutMs and `deadline`. A
// socket closed with bytes unread sends a reset instead of its end, and a
// reset can make the peer drop what it had not read yet: the end of an
// upload. Errors as ReceiveSome.
DWORD FinishSending(const Socket& socket, int timeoutMs,
                    const Deadline& deadline = Deadline());

// The address of the peer of a connected socket.
DWORD PeerEndpoint(const Socket& socket, Endpoint* out);

}  // namespace tessory::ftp
