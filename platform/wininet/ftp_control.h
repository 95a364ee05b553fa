// The control connection of an FTP session: commands out, replies in.
//
// Not thread-safe: the owning connection serialises every use.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_socket.h"
#include "platform/wininet/ftp_tls.h"

namespace tessory::ftp {

struct FtpReply {
  int code = 0;      // 100..599
  std::string text;  // every line, CR LF removed, joined by "\n"

  bool preliminary() const { return code >= 100 && code < 200; }
  bool ok() const { return code >= 200 && code < 300; }
  bool intermediate() const { return code >= 300 && code < 400; }
};

// What the server's FEAT reply offers, as far as the client uses it.
struct FtpFeatures {
  bool mlsd = false;  // "MLST" offered: MLSD listings
  bool utf8 = false;  // "UTF8" offered
  bool mfmt = false;  // "MFMT" offered: modification times can be set
  bool mdtm = false;  // "MDTM" offered (some servers also set times with it)
  bool size = false;  // "SIZE" offered
};

// Reads FEAT's reply text.
FtpFeatures ParseFeatures(std::string_view featReplyText);

// The lines of a multi-line reply's text that start with a space (FEAT's
// features, MLST's facts), that space left out.
std::vector<std::string_view> IndentedLines(std::string_view replyText);

class FtpControl final {
 public:
  FtpControl() = default;
  // Takes over a socket that is already connected to a server (a socket
  // pair's end, where the server's bytes are given rather than received).
  explicit FtpControl(Socket connected) : socket_(std::move(connected)) {}
  FtpControl(const FtpControl&) = delete;
  FtpControl& operator=(const FtpControl&) = delete;

  // Connects to the first address of `host` that accepts. Errors as
  // ResolveHost and ConnectTcp.
  DWORD Connect(const std::string& host, uint16_t port);

  // Turns the connection into a TLS link (after AUTH TLS's 234, or at once
  // for implicit TLS): the handshake, bounded by the reply limit and the
  // operation's deadline. Errors: ERROR_INTERNET_SECURITY_CHANNEL_ERROR and
  // the socket's; the connection is closed then. Bytes received before the
  // handshake and not yet read are a server that does not keep to the
  // protocol: refused the same way.
  DWORD StartTls();
  bool secure() const { return socket_.tls() != nullptr; }
  // The host connected to (what a certificate must name).
  const std::string& host() const { return host_; }
  // The newest TLS session, which the data connections resume.
  const TlsSessionSlot* tlsSession() const { return tlsSession_.get(); }
  // The server's certificate as the handshake saw it.
  const PeerCertificate& peerCertificate() const { return peer_; }

  // Takes in what has arrived without waiting (TLS records that carry no
  // reply, such as session tickets, are handled on the way). An error when
  // the connection failed or the server closed it: it is closed then.
  DWORD ReceiveWaiting();
  // A whole line of a reply has been received and not yet read.
  bool ReplyLineWaiting() const;

  // Sends "verb argument" (or just the verb). ERROR_INVALID_NAME when either
  // holds CR, LF or NUL: nothing is sent then. A failure to send
  // breaks the connection.
  DWORD Send(std::string_view verb, std::string_view argument = {});

  // Sends "verb" without reading its reply: the reply is owed, and the next
  // read of a reply (ReadReply, WaitForReply, IdleAndOpen) takes it first,
  // keeping it for TakeOwedReply, so that it is never read as the answer to
  // a later command. At most one reply is owed at a time: while one is,
  // nothing is sent and ERROR_FTP_TRANSFER_IN_PROGRESS returned. Errors as
  // Send.
  DWORD SendOwed(std::string_view verb);
  // A reply is owed (SendOwed) and has not been read, or has been read and
  // not yet taken.
  bool owesReply() const { return owed_ || owedReply_.has_value(); }
  // The owed reply, read now when it has not come yet (as ReadReply reads).
  // ERROR_INVALID_FUNCTION when none is owed.
  DWORD TakeOwedReply(FtpReply* reply);
  // How many EPSV and PASV commands have gone out on this connection, and
  // how many of them with SendOwed (whose replies nobody waited for).
  int passiveCommandsSent() const { return passiveSent_; }
  int passiveCommandsOwed() const { return passiveOwed_; }

  // Reads one whole reply (all lines of a multi-line reply) within the reply
  // limit and the operation's deadline. An owed reply (SendOwed) is read
  // first, in the order the server sends them. A time-out, the peer's end, or a
  // reply that is not FTP ends the connection: the control connection is
  // closed and every later call fails with ERROR_FTP_DROPPED. `maxBytes`
  // bounds the whole reply (a listing sent as a reply may be long).
  DWORD ReadReply(FtpReply* reply, size_t maxBytes = kMaxReplyBytes);

  // Reads replies until one that is not preliminary (1xx).
  DWORD ReadFinalReply(FtpReply* reply, size_t maxBytes = kMaxReplyBytes);

  // Waits at most timeoutMs for a reply to begin: 0 once part of one has
  // come (ReadReply then reads it), ERROR_INTERNET_TIMEOUT when nothing has,
  // ERROR_FTP_DROPPED on a closed connection. Reads nothing itself.
  DWORD WaitForReply(int timeoutMs);

  // Send, then ReadFinalReply.
  DWORD Command(std::string_view verb, std::string_view argument,
                FtpReply* reply, size_t maxBytes = kMaxReplyBytes);

  // Closes the connection at once; later calls fail with ERROR_FTP_DROPPED.
  void Break();

  // The deadline of the caller's operation (OperationScope), which every
  // wait on this connection and on its data connection keeps to.
  const Deadline& operationDeadline() const { return operationDeadline_; }

  bool usable() const { return socket_.valid(); }

  // True when the connection is open and the server has sent nothing that
  // was not asked for. Between commands a server sends only to end the
  // session (a time-out notice, or its end of the stream), so anything
  // waiting means the session is over: the connection is then closed. An
  // owed reply (SendOwed) is asked for: taken in when it has come whole,
  // and anything after it judged as above. Nothing is sent and nothing
  // waited for.
  bool IdleAndOpen();
  const Socket& socket() const { return socket_; }

 private:
  friend class OperationScope;

  // One line without its CR LF, by `deadline`.
  DWORD ReadLine(std::string* line, size_t budget, const Deadline& deadline);
  // ReadReply without the owed reply first.
  DWORD ReadNextReply(FtpReply* reply, size_t maxBytes);
  // Reads the owed reply when it is still to come.
  DWORD ReadOwed();
  // A whole reply (every line of a multi-line one) is in buffer_.
  bool WholeReplyBuffered() const;

  Socket socket_;
  std::string host_;
  std::shared_ptr<TlsSessionSlot> tlsSession_;  // under TLS
  PeerCertificate peer_;                        // under TLS
  Deadline operationDeadline_;
  std::string buffer_;  // bytes received and not yet consumed
  // The last command sent, its argument left out for PASS: named when a
  // reply refuses it or does not come (debug output).
  std::string lastSent_;
  // A reply is owed and not yet read (SendOwed), and the verb it answers;
  // the owed reply once read, until taken.
  bool owed_ = false;
  std::string owedVerb_;
  std::optional<FtpReply> owedReply_;
  int passiveSent_ = 0;
  int passiveOwed_ = 0;
};

// One call on a connection, from its first byte to its last: sets the
// control connection's operation deadline (kOperationTimeoutMs from now) for
// the scope's life.
class OperationScope final {
 public:
  explicit OperationScope(FtpControl& control);
  ~OperationScope();
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;

 private:
  FtpControl& control_;
};

}  // namespace tessory::ftp
