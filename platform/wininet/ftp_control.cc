/*
 * Drives the FTP control connection: Connect tries each resolved endpoint, StartTls may wrap the
 * socket, Send writes one command line, and replies are cut from buffer_ line by line by ReadLine
 * and ReadNextReply. SendOwed sends a command whose reply is read later, and ReadReply,
 * WaitForReply and IdleAndOpen each consume that owed reply first, so every later reply answers
 * the command it follows. Any send or receive failure calls Break, which closes the socket and
 * drops buffered bytes and owed state. While an OperationScope lives, operationDeadline_ bounds
 * every connect, handshake, send and reply wait.
 */
#include "platform/wininet/ftp_control.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"
#include "platform/wininet/ftp_limits.h"

namespace tessory::ftp {
namespace {

// Size of each receive into buffer_; a longer reply line is gathered over several receives.
constexpr size_t kReceiveChunk = 4096;

// A reply line begins with three digits, the first from 1 to 5: "230 ok" passes, while "600 x" or
// "23" do not and are treated as a broken connection.
bool IsReplyCode(std::string_view line) {
  return line.size() >= 3 &&
         std::isdigit(static_cast<unsigned char>(line[0])) &&
         std::isdigit(static_cast<unsigned char>(line[1])) &&
         std::isdigit(static_cast<unsigned char>(line[2])) && line[0] >= '1' &&
         line[0] <= '5';
}

// With TESSORY_DEBUG set, a refusal or a reply that did not come goes to the
// debug output: the first thing to know when a file operation fails.
void NoteFailedReply(const std::string& command, DWORD err,
                     const FtpReply& reply) {
  // Only failures are noted: a transport error, or a reply code of 400 or above.
  if (err == 0 && reply.code < 400) return;
  std::string line = "ftp: " + (command.empty() ? "(greeting)" : command);
  // A transport error shows its number; a refusal shows the reply's whole text, every line of a
  // multi-line reply included.
  line += err != 0 ? " -> error " + std::to_string(err) : " -> " + reply.text;
  line += '\n';
  OutputDebugStringW(Utf8ToUtf16(line).c_str());
}

// With TESSORY_DEBUG=ftp, every command and the first line of every reply
// go to the debug output with the milliseconds since the first one and the
// control connection's descriptor: where a file operation's round trips go.
void Trace(const char* direction, int fd, std::string_view text) {
  // The environment is read once, at the first call; "ftp" anywhere in the value turns tracing on,
  // so a later change to TESSORY_DEBUG has no effect.
  static const bool on = [] {
    const char* debug = getenv("TESSORY_DEBUG");
    return debug != nullptr && strstr(debug, "ftp") != nullptr;
  }();
  if (!on) return;
  static const auto start = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // Only the text up to its first newline is kept, so a multi-line reply shows its first line,
  // e.g. "12 ftp<5 211-Features:".
  std::string line = std::to_string(ms) + " ftp" + direction +
                     std::to_string(fd) + " " +
                     std::string(text.substr(0, text.find('\n'))) + "\n";
  OutputDebugStringW(Utf8ToUtf16(line).c_str());
}

}  // namespace

// Splits on '\n' and keeps only lines that start with a space, without that space; for
// "211-Features:\n MDTM\n211 End" the result is {"MDTM"}.
std::vector<std::string_view> IndentedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line[0] == ' ') lines.push_back(line.substr(1));
  }
  return lines;
}

FtpFeatures ParseFeatures(std::string_view text) {
  FtpFeatures features;
  // Feature lines start with a space; the first and last lines carry the
  // reply code.
  for (std::string_view line : IndentedLines(text)) {
    // The feature name is the text up to the first space or ';', upper-cased, so " mlst
    // type*;size*;" gives "MLST", which sets the mlsd flag.
    std::string name;
    for (char c : line) {
      if (c == ' ' || c == ';') break;
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (name == "MLST") features.mlsd = true;
    if (name == "UTF8") features.utf8 = true;
    if (name == "MFMT") features.mfmt = true;
    if (name == "MDTM") features.mdtm = true;
    if (name == "SIZE") features.size = true;
  }
  return features;
}

DWORD FtpControl::Connect(const std::string& host, uint16_t port) {
  // Kept for StartTls, which hands the host name to the TLS link.
  host_ = host;
  std::vector<Endpoint> endpoints;
  DWORD err = ResolveHost(host, port, &endpoints);
  if (err != 0) return err;
  const int timeoutMs = CurrentTimeLimits().connectMs;
  for (const Endpoint& e : endpoints) {
    if (operationDeadline_.passed()) return operationDeadline_.Error();
    // Each attempt is bounded by the connect limit and by the operation deadline; the first
    // success returns, otherwise the last endpoint's error is returned.
    err = ConnectTcp(e, timeoutMs, &socket_, operationDeadline_);
    if (err == 0) return 0;
  }
  return err;
}

DWORD FtpControl::StartTls() {
  if (!socket_.valid()) return ERROR_FTP_DROPPED;
  // Bytes already read past the last reply would be lost to the handshake, so the connection is
  // broken instead of upgraded.
  if (!buffer_.empty()) {
    Break();
    return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  }
  auto slot = std::make_shared<TlsSessionSlot>();
  DWORD err = 0;
  std::unique_ptr<TlsLink> link =
      TlsLink::Client(socket_.fd(), host_, nullptr, slot, &err);
  if (link != nullptr) {
    err =
        operationDeadline_.passed()
            ? operationDeadline_.Error()
            : link->Handshake(CurrentTimeLimits().replyMs, operationDeadline_);
  }
  if (err != 0) {
    Break();
    return err;
  }
  Trace("=", socket_.fd(), "TLS");
  peer_ = link->Peer();
  // The session slot is kept only once the handshake has succeeded.
  tlsSession_ = std::move(slot);
  socket_.AttachTls(std::unique_ptr<TlsLink, TlsLinkFree>(link.release()));
  return 0;
}

// Drains, without blocking, whatever has already arrived into buffer_. The peer's end of stream
// becomes ERROR_INTERNET_CONNECTION_ABORTED, and any error breaks the connection.
DWORD FtpControl::ReceiveWaiting() {
  if (!socket_.valid()) return ERROR_FTP_DROPPED;
  bool ended = false;
  DWORD err = 0;
  if (socket_.tls() != nullptr) {
    err = socket_.tls()->ReceiveAvailable(&buffer_, &ended);
  } else {
    char chunk[kReceiveChunk];
    for (;;) {
      const ssize_t n = recv(socket_.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) ended = true;
      // EINTR is retried; EAGAIN or EWOULDBLOCK just means the socket is drained, which is no
      // error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        err = InternetErrorFromErrno(errno);
      }
      break;
    }
  }
  if (err == 0 && ended) err = ERROR_INTERNET_CONNECTION_ABORTED;
  if (err != 0) Break();
  return err;
}

bool FtpControl::ReplyLineWaiting() const {
  return buffer_.find('\n') != std::string::npos;
}

DWORD FtpControl::Send(std::string_view verb, std::string_view argument) {
  // The view is built with an explicit length so that it holds NUL as well; a plain literal would
  // stop at the NUL.
  constexpr std::string_view kLineBreaks("\r\n\0", 3);
  if (verb.find_first_of(kLineBreaks) != std::string_view::npos ||
      argument.find_first_of(kLineBreaks) != std::string_view::npos) {
    return ERROR_INVALID_NAME;
  }
  if (!socket_.valid()) return ERROR_FTP_DROPPED;
  std::string line(verb);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  // Only the verb of PASS is kept, so the password never reaches the trace or the failure notes.
  lastSent_ = verb == "PASS" ? std::string(verb) : line;
  if (verb == "EPSV" || verb == "PASV") ++passiveSent_;
  Trace(">", socket_.fd(), lastSent_);
  line += "\r\n";
  const DWORD err =
      operationDeadline_.passed()
          ? operationDeadline_.Error()
          : SendAll(socket_, line.data(), line.size(),
                    CurrentTimeLimits().replyMs, operationDeadline_);
  if (err != 0) Break();
  return err;
}

// Returns the first buffered line with its LF or CRLF removed, receiving chunks until a newline
// arrives. `budget` caps how many bytes may pile up without a newline before the read fails.
DWORD FtpControl::ReadLine(std::string* line, size_t budget,
                           const Deadline& deadline) {
  for (;;) {
    const size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      size_t end = lf;
      if (end > 0 && buffer_[end - 1] == '\r') --end;
      line->assign(buffer_, 0, end);
      buffer_.erase(0, lf + 1);
      return 0;
    }
    if (buffer_.size() > budget) return ERROR_INTERNET_CONNECTION_ABORTED;
    // Checked before each receive, not only while waiting: a server that
    // always has one more line ready would otherwise never be cut off.
    if (deadline.passed()) return deadline.Error();
    char chunk[kReceiveChunk];
    size_t got = 0;
    const DWORD err = ReceiveSome(socket_, chunk, sizeof chunk,
                                  CurrentTimeLimits().replyMs, &got, deadline);
    if (err != 0) return err;
    // A receive of zero bytes is the peer closing the connection.
    if (got == 0) return ERROR_INTERNET_CONNECTION_ABORTED;
    buffer_.append(chunk, got);
  }
}

// Sends a command whose reply is read later by ReadOwed, ahead of any other reply. Only one reply
// may be owed at a time; a second call fails with ERROR_FTP_TRANSFER_IN_PROGRESS.
DWORD FtpControl::SendOwed(std::string_view verb) {
  if (owesReply()) return ERROR_FTP_TRANSFER_IN_PROGRESS;
  const DWORD err = Send(verb);
  if (err != 0) return err;
  owed_ = true;
  owedVerb_ = verb;
  if (verb == "EPSV" || verb == "PASV") ++passiveOwed_;
  return 0;
}

DWORD FtpControl::ReadOwed() {
  if (!owed_) return 0;
  // Named as the command it answers when it fails or refuses.
  std::string later = std::exchange(lastSent_, owedVerb_);
  FtpReply reply;
  DWORD err = 0;
  // Preliminary replies are skipped; the first final reply is stored for TakeOwedReply.
  do {
    err = ReadNextReply(&reply, kMaxReplyBytes);
  } while (err == 0 && reply.preliminary());
  lastSent_ = std::move(later);
  if (err != 0) return err;  // the connection is broken, nothing is owed
  owed_ = false;
  owedReply_ = std::move(reply);
  return 0;
}

DWORD FtpControl::TakeOwedReply(FtpReply* reply) {
  // ERROR_INVALID_FUNCTION whenever owesReply() is false.
  if (!owesReply()) return ERROR_INVALID_FUNCTION;
  const DWORD err = ReadOwed();
  if (err != 0) return err;
  *reply = std::move(*owedReply_);
  owedReply_.reset();
  return 0;
}

// Tells whether ReadOwed can run without waiting. "200 ok\n" is whole at once; "211-a\n b\n211
// End\n" is whole only once its closing "211 " line has its newline.
bool FtpControl::WholeReplyBuffered() const {
  size_t end = buffer_.find('\n');
  if (end == std::string::npos) return false;
  if (buffer_.size() < 4 || buffer_[3] != '-') return true;
  const std::string last = buffer_.substr(0, 3) + " ";
  for (size_t start = end + 1; start < buffer_.size(); start = end + 1) {
    end = buffer_.find('\n', start);
    if (end == std::string::npos) return false;
    if (buffer_.compare(start, last.size(), last) == 0) return true;
  }
  return false;
}

DWORD FtpControl::ReadReply(FtpReply* reply, size_t maxBytes) {
  // The owed reply is consumed first, so the reply read next answers the latest command.
  const DWORD err = ReadOwed();
  if (err != 0) return err;
  return ReadNextReply(reply, maxBytes);
}

DWORD FtpControl::ReadNextReply(FtpReply* reply, size_t maxBytes) {
  if (!socket_.valid()) return ERROR_FTP_DROPPED;
  reply->code = 0;
  reply->text.clear();
  // One limit for the whole reply, however its lines are spread out.
  const Deadline deadline =
      Deadline::In(CurrentTimeLimits().replyMs).Or(operationDeadline_);
  std::string line;
  DWORD err = ReadLine(&line, kMaxReplyBytes, deadline);
  if (err == 0 && !IsReplyCode(line)) err = ERROR_INTERNET_CONNECTION_ABORTED;
  if (err != 0) {
    NoteFailedReply(lastSent_, err, *reply);
    Break();
    return err;
  }
  // stoi cannot fail here: IsReplyCode has checked the three digits.
  reply->code = std::stoi(line.substr(0, 3));
  reply->text = line;
  if (line.size() > 3 && line[3] == '-') {
    // A multi-line reply ends with the same code followed by a space.
    const std::string last = line.substr(0, 3) + " ";
    for (;;) {
      err = ReadLine(&line, kMaxReplyBytes, deadline);
      // `maxBytes` bounds the gathered text of a multi-line reply; going past it breaks the
      // connection.
      if (err == 0 && reply->text.size() + line.size() > maxBytes) {
        err = ERROR_INTERNET_CONNECTION_ABORTED;
      }
      if (err != 0) {
        NoteFailedReply(lastSent_, err, *reply);
        Break();
        return err;
      }
      reply->text += '\n';
      reply->text += line;
      // A reply ends at a line with the same code followed by a space ("211 End"), or at the bare
      // code alone ("211").
      if (line.compare(0, last.size(), last) == 0 ||
          line == last.substr(0, 3)) {
        break;
      }
    }
  }
  Trace("<", socket_.fd(), reply->text);
  NoteFailedReply(lastSent_, 0, *reply);
  return 0;
}

DWORD FtpControl::ReadFinalReply(FtpReply* reply, size_t maxBytes) {
  for (;;) {
    const DWORD err = ReadReply(reply, maxBytes);
    if (err != 0 || !reply->preliminary()) return err;
  }
}

// Waits up to timeoutMs for the start of a reply without reading it. It returns at once when bytes
// are buffered or the TLS link holds decoded data; an owed reply is read first, under the reply
// limit, outside timeoutMs.
DWORD FtpControl::WaitForReply(int timeoutMs) {
  if (!socket_.valid()) return ERROR_FTP_DROPPED;
  if (owed_) {
    // Comes before the reply waited for; its own wait is the reply limit's.
    const DWORD err = ReadOwed();
    if (err != 0) return err;
  }
  if (!buffer_.empty()) return 0;
  if (socket_.tls() != nullptr && socket_.tls()->HasPending()) return 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // The time left is recomputed on each pass, so an EINTR retry never lengthens the wait; once
    // it runs out, poll checks once without waiting.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{socket_.fd(), POLLIN, 0};
    const int n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return 0;  // bytes, the peer's end or an error: ReadReply tells
    if (n == 0 || (n < 0 && errno != EINTR)) return ERROR_INTERNET_TIMEOUT;
  }
}

DWORD FtpControl::Command(std::string_view verb, std::string_view argument,
                          FtpReply* reply, size_t maxBytes) {
  const DWORD err = Send(verb, argument);
  if (err != 0) return err;
  return ReadFinalReply(reply, maxBytes);
}

// Leaves the connection unusable: every later call returns ERROR_FTP_DROPPED.
void FtpControl::Break() {
  socket_.Close();
  buffer_.clear();
  owed_ = false;
  owedReply_.reset();
}

// Sends nothing. Any byte the server sent unasked breaks the connection and yields false.
bool FtpControl::IdleAndOpen() {
  if (!socket_.valid()) return false;
  if (owed_) {
    // The owed reply is the one thing the server may have sent: taken in
    // when it is whole, waited for by nobody when it is still on its way.
    if (ReceiveWaiting() != 0) return false;
    if (WholeReplyBuffered() && ReadOwed() != 0) return false;
    // An owed reply still on its way leaves the connection counted as idle without polling.
    if (owed_) return true;
  }
  pollfd entry{socket_.fd(), POLLIN, 0};
  int ready = poll(&entry, 1, 0);
  // Records the link has read ahead count as bytes waiting.
  if (socket_.tls() != nullptr && socket_.tls()->HasPending()) ready = 1;
  // Under TLS 1.3 the server may send session tickets after any reply:
  // records that hold no reply leave the connection idle.
  if (ready > 0 && buffer_.empty() && socket_.tls() != nullptr &&
      ReceiveWaiting() == 0 && buffer_.empty()) {
    return true;
  }
  if (!socket_.valid()) return false;
  // On a plain socket, idle means nothing buffered and nothing readable; anything else is unasked
  // data.
  if (buffer_.empty() && ready == 0) return true;
  Break();
  return false;
}

// Every network wait of the operation is bounded by operationMs from here; when the scope ends,
// the deadline goes back to its default.
OperationScope::OperationScope(FtpControl& control) : control_(control) {
  control_.operationDeadline_ = Deadline::In(CurrentTimeLimits().operationMs);
}

OperationScope::~OperationScope() { control_.operationDeadline_ = Deadline(); }

}  // namespace tessory::ftp
