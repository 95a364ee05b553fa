#include "platform/wininet/ftp_data.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_tls.h"

namespace tessory::ftp {
namespace {

// A decimal number of 1..5 digits at `text[*pos]`, advancing *pos.
std::optional<unsigned> ReadNumber(std::string_view text, size_t* pos) {
  unsigned value = 0;
  size_t digits = 0;
  while (*pos < text.size() &&
         std::isdigit(static_cast<unsigned char>(text[*pos])) && digits < 6) {
    value = value * 10 + static_cast<unsigned>(text[*pos] - '0');
    ++*pos;
    ++digits;
  }
  if (digits == 0 || digits > 5) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint16_t> ParseEpsvPort(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos || open + 4 >= text.size()) {
    return std::nullopt;
  }
  const char d = text[open + 1];
  if (text[open + 2] != d || text[open + 3] != d) return std::nullopt;
  size_t pos = open + 4;
  const std::optional<unsigned> port = ReadNumber(text, &pos);
  if (!port || *port == 0 || *port > 65535 || pos >= text.size() ||
      text[pos] != d) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(*port);
}

std::optional<uint16_t> ParsePasvPort(std::string_view text) {
  // Skip the reply code, then find the first run of six numbers.
  size_t pos = text.size() > 3 ? 3 : text.size();
  while (pos < text.size()) {
    if (!std::isdigit(static_cast<unsigned char>(text[pos]))) {
      ++pos;
      continue;
    }
    size_t p = pos;
    std::vector<unsigned> numbers;
    for (;;) {
      const std::optional<unsigned> n = ReadNumber(text, &p);
      if (!n || *n > 255) break;
      numbers.push_back(*n);
      if (numbers.size() == 6 || p >= text.size() || text[p] != ',') break;
      ++p;
    }
    if (numbers.size() == 6) {
      const unsigned port = numbers[4] * 256 + numbers[5];
      if (port == 0) return std::nullopt;
      return static_cast<uint16_t>(port);
    }
    pos = p > pos ? p : pos + 1;
  }
  return std::nullopt;
}

DWORD StartPassiveData(FtpControl& control, PassiveCommand* command,
                       Socket* data) {
  FtpReply reply;
  std::optional<uint16_t> port;
  if (*command == PassiveCommand::kEpsv) {
    const DWORD err = control.Command("EPSV", {}, &reply);
    if (err != 0) return err;
    if (reply.code == 229) {
      port = ParseEpsvPort(reply.text);
    } else if (reply.code >= 500) {
      *command = PassiveCommand::kPasv;
    } else {
      return reply.code == kDataBusyReply ? kDataConnectionBusy
                                          : ERROR_INTERNET_EXTENDED_ERROR;
    }
  }
  if (*command == PassiveCommand::kPasv) {
    const DWORD err = control.Command("PASV", {}, &reply);
    if (err != 0) return err;
    if (reply.code == kDataBusyReply) return kDataConnectionBusy;
    if (reply.code == 227) port = ParsePasvPort(reply.text);
  }
  if (!port) return ERROR_INTERNET_EXTENDED_ERROR;
  Endpoint peer;
  const DWORD err = PeerEndpoint(control.socket(), &peer);
  if (err != 0) return err;
  const Deadline& deadline = control.operationDeadline();
  if (deadline.passed()) return deadline.Error();
  return StartConnectTcp(WithPort(peer, *port), data);
}

bool DataBusyPause(const FtpControl& control, int attempt) {
  if (attempt >= kDataBusyRetries) return false;
  const auto pause = std::chrono::milliseconds(50 << attempt);
  const Deadline& deadline = control.operationDeadline();
  if (deadline.LeftMs(1 << 30) <= pause.count()) return false;
  std::this_thread::sleep_for(pause);
  return true;
}

DWORD FinishPassiveData(const FtpControl& control, const Socket& data) {
  const Deadline& deadline = control.operationDeadline();
  if (deadline.passed()) return deadline.Error();
  return FinishConnectTcp(data, CurrentTimeLimits().connectMs, deadline);
}

namespace {

// How long one wait of the data connection's handshake lasts before the
// deadline is looked at again.
constexpr int kHandshakeSliceMs = 200;

// The data connection's handshake, while the server may also answer the
// command on the control connection: some servers send their first reply
// before the data connection's handshake, others after it, and a server
// that refuses the command never takes part in the handshake. A reply that
// comes meanwhile is read into *reply; a refusal ends the handshake (0,
// with *reply the refusal and the data connection left without TLS).
DWORD SecureDataConnection(FtpControl& control, Socket& data, FtpReply* reply) {
  DWORD err = 0;
  std::unique_ptr<TlsLink> link = TlsLink::Client(
      data.fd(), control.host(), control.tlsSession(), nullptr, &err);
  if (link == nullptr) return err;
  const Deadline end =
      Deadline::In(CurrentTimeLimits().replyMs).Or(control.operationDeadline());
  for (;;) {
    short wait = 0;
    err = link->HandshakeStep(&wait);
    if (err != 0) return err;
    if (wait == 0) break;
    const bool watchControl = reply->code == 0;
    bool controlReady = watchControl && (control.ReplyLineWaiting() ||
                                         control.socket().tls()->HasPending());
    if (!controlReady) {
      const int left = end.LeftMs(kHandshakeSliceMs);
      if (left == 0) return end.Error();
      pollfd fds[2] = {{data.fd(), wait, 0},
                       {control.socket().fd(), POLLIN, 0}};
      const int n = poll(fds, watchControl ? 2 : 1, left);
      if (n < 0 && errno != EINTR) return ERROR_INTERNET_CONNECTION_ABORTED;
      controlReady = watchControl && n > 0 && fds[1].revents != 0;
    }
    if (!controlReady) continue;
    err = control.ReceiveWaiting();
    if (err != 0) return err;
    if (!control.ReplyLineWaiting()) continue;
    err = control.ReadReply(reply);
    if (err != 0) return err;
    if (!reply->preliminary()) {
      // A refusal; a success before the data connection was up is no FTP.
      return reply->code >= 400 ? 0 : ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    }
  }
  // A resumed session carries the control connection's certificate; a
  // full handshake must show the same key.
  if (!link->resumed() &&
      link->Peer().fingerprint != control.peerCertificate().fingerprint) {
    return ERROR_INTERNET_SEC_INVALID_CERT;
  }
  data.AttachTls(std::unique_ptr<TlsLink, TlsLinkFree>(link.release()));
  return 0;
}

}  // namespace

DWORD SendOverPassiveData(FtpControl& control, Socket& data,
                          std::string_view verb, std::string_view argument,
                          bool readReply, FtpReply* reply,
                          bool* connectFailed) {
  bool failedHere = false;
  if (connectFailed == nullptr) connectFailed = &failedHere;
  *connectFailed = false;
  reply->code = 0;
  reply->text.clear();
  DWORD err = control.Send(verb, argument);
  if (err != 0) return err;
  DWORD connectError = FinishPassiveData(control, data);
  if (connectError == 0 && control.secure()) {
    connectError = SecureDataConnection(control, data, reply);
    if (!control.usable())
      return connectError != 0 ? connectError : ERROR_FTP_DROPPED;
    if (connectError == 0 && reply->code >= 400) {
      // Refused while the handshake waited.
      data.Close();
      return readReply ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
    }
  }
  if (connectError == 0) {
    if (!readReply || reply->code != 0) return 0;
    return control.ReadReply(reply);
  }
  *connectFailed = true;
  // A server that refused the command may have closed its port before the
  // connect reached it; its refusal is then already on its way.
  FtpReply refusal;
  if (reply->code == 0 &&
      control.WaitForReply(kRefusalAfterFailedConnectMs) == 0 &&
      control.ReadReply(&refusal) == 0 && refusal.code >= 400) {
    *reply = refusal;
    return readReply ? 0 : ERROR_INTERNET_EXTENDED_ERROR;
  }
  control.Break();
  return connectError;
}

}  // namespace tessory::ftp
