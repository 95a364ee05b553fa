// TCP over IPv4 and name resolution, for the short HTTP exchanges of the
// connection sequence. The engine reaches sockets only through this header.
//
// Every call is bounded by the time it is given (resolution is bounded by the
// system resolver). Failures are values; the Windows-shaped error code of the
// last failure is kept in the thread's last-error value (win32/error.h) for
// traces: ErrorFromErrno of the system's reason, or WSAETIMEDOUT when a wait
// of ours ran out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

constexpr DWORD WSAETIMEDOUT = 10060;

namespace tessory::net {

// Resolves `host` with the system resolver and writes the first IPv4 address
// of the answer in dotted form ("127.0.0.1"). False when the name has no
// IPv4 address; *dotted is then left empty.
bool ResolveFirstIpv4(const std::string& host, std::string* dotted);

enum class NetResult {
  kOk,
  kClosed,    // the peer closed its side (Receive only)
  kTimedOut,  // the wait given to the call ran out
  kFailed,    // anything else: refused, reset, not a dotted address, ...
};

// One TCP connection. Not copyable; movable. The socket is closed by Close
// or the destructor. One thread at a time.
class TcpStream final {
 public:
  TcpStream() = default;
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;

  // Connects to a dotted IPv4 address, waiting at most `timeoutMs` for the
  // connection to be made. A stream that was open is closed first. On any
  // result but kOk the stream is closed.
  NetResult Connect(std::string_view dottedAddress, uint16_t port,
                    uint32_t timeoutMs);

  // Sends all `length` bytes, resuming after partial sends, waiting at most
  // `timeoutMs` each time the peer's window is full. *sent receives the
  // count sent (all of it on kOk). Never raises SIGPIPE.
  NetResult SendAll(const void* data, size_t length, uint32_t timeoutMs,
                    size_t* sent);

  // Waits at most `timeoutMs` for data, then reads at most `capacity` bytes.
  // kOk with *received > 0; kClosed (with *received 0) once the peer closed
  // its side; kTimedOut when nothing came in time.
  NetResult Receive(void* buffer, size_t capacity, uint32_t timeoutMs,
                    size_t* received);

  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace tessory::net
