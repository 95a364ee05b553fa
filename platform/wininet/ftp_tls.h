// TLS for the FTP client's control and data connections (OpenSSL 3).
//
// A control connection keeps the newest session its server gave it (under
// TLS 1.3 the tickets come after the handshake, whenever the connection is
// read next) in a TlsSessionSlot of its own; each of its data connections
// resumes that session, which servers that want data connections tied to
// their control connection insist on. Pooled connections never share a
// slot: a data connection resuming another control connection's session is
// refused.
//
// Every wait is bounded as the socket calls' are (ftp_socket.h). Errors are
// the Windows internet codes: ERROR_INTERNET_SECURITY_CHANNEL_ERROR when the
// handshake or the link's records fail, the socket errors otherwise.
#pragma once

#include <poll.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/types.h"
#include "platform/wininet/ftp_limits.h"

struct ssl_st;
struct ssl_session_st;

namespace tessory::ftp {

// The newest TLS session of one control connection. Thread-safe.
class TlsSessionSlot final {
 public:
  TlsSessionSlot() = default;
  ~TlsSessionSlot();
  TlsSessionSlot(const TlsSessionSlot&) = delete;
  TlsSessionSlot& operator=(const TlsSessionSlot&) = delete;

  // Keeps `session` (taking over the caller's reference) instead of the one
  // kept before.
  void Keep(ssl_session_st* session);
  // The kept session with a reference for the caller (null when none).
  ssl_session_st* Newest() const;

 private:
  mutable std::mutex mutex_;  // guards session_; a leaf lock
  ssl_session_st* session_ = nullptr;
};

// What a control connection's handshake saw of the server's certificate.
struct PeerCertificate {
  // It chains to a certificate authority the system trusts and names the
  // host that was connected to.
  bool verified = false;
  // SHA-256 of the certificate's public key (its SubjectPublicKeyInfo in
  // DER), 64 lower-case hex digits: a NAS that renews a self-signed
  // certificate with the same key keeps it.
  std::string fingerprint;
};

// One TLS client link over a connected, non-blocking socket that the caller
// keeps open for the link's life. Freeing it sends nothing.
class TlsLink final {
 public:
  // Prepares the client's side for `host` (a name or a numeric address,
  // which the certificate must name to be verified). A data connection
  // passes its control connection's slot as `resume`; a control connection
  // passes its own slot as `keep`, which then receives each new session.
  // Null and ERROR_INTERNET_SECURITY_CHANNEL_ERROR when OpenSSL cannot make
  // one.
  static std::unique_ptr<TlsLink> Client(int fd, const std::string& host,
                                         const TlsSessionSlot* resume,
                                         std::shared_ptr<TlsSessionSlot> keep,
                                         DWORD* error);
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // One step of the handshake without waiting: 0 with *wait 0 when it is
  // done, 0 with *wait POLLIN or POLLOUT when it waits for the socket, or
  // the error.
  DWORD HandshakeStep(short* wait);
  // The whole handshake within timeoutMs and `deadline`.
  DWORD Handshake(int timeoutMs, const Deadline& deadline);

  // After the handshake: whether the session was resumed, and the server's
  // certificate.
  bool resumed() const;
  PeerCertificate Peer() const;

  // Sends every byte. Errors as SendAll.
  DWORD Send(const void* data, size_t size, int timeoutMs,
             const Deadline& deadline);
  // Between 1 and `size` bytes, or *received 0 at the peer's end (its
  // close_notify, or the connection closed without one: the FTP reply on the
  // control connection says whether a transfer was whole). Errors as
  // ReceiveSome.
  DWORD Receive(void* buffer, size_t size, int timeoutMs, size_t* received,
                const Deadline& deadline);
  // Reads what has come without waiting (TLS 1.3 session tickets are
  // handled on the way) and appends the application bytes to *out. *ended
  // when the peer has closed. 0 or an error of the link.
  DWORD ReceiveAvailable(std::string* out, bool* ended);
  // Bytes already decrypted and not yet received.
  bool HasPending() const;

  // Sends close_notify, the TLS end of the stream that tells the server the
  // upload ended here and was not cut off.
  DWORD SendCloseNotify(int timeoutMs, const Deadline& deadline);

 private:
  TlsLink(ssl_st* ssl, int fd, std::shared_ptr<TlsSessionSlot> keep);
  // The error of a failed OpenSSL call's result `rc`; `handshake` tells
  // which error a protocol failure is.
  DWORD Failure(int rc, bool handshake, short* wait);

  ssl_st* const ssl_;
  const int fd_;
  // Kept alive while OpenSSL may hand it new sessions.
  const std::shared_ptr<TlsSessionSlot> keep_;
};

// Groups of four hex digits separated by spaces ("ab12 cd34 ..."), the form
// in which a person compares fingerprints.
std::string GroupedFingerprint(const std::string& fingerprint);

}  // namespace tessory::ftp
