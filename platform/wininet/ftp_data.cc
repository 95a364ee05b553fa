#include "platform/wininet/ftp_data.h"

#include <cctype>
#include <vector>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_limits.h"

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
      return ERROR_INTERNET_EXTENDED_ERROR;
    }
  }
  if (*command == PassiveCommand::kPasv) {
    const DWORD err = control.Command("PASV", {}, &reply);
    if (err != 0) return err;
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

DWORD FinishPassiveData(const FtpControl& control, const Socket& data) {
  const Deadline& deadline = control.operationDeadline();
  if (deadline.passed()) return deadline.Error();
  return FinishConnectTcp(data, CurrentTimeLimits().connectMs, deadline);
}

DWORD SendOverPassiveData(FtpControl& control, const Socket& data,
                          std::string_view verb, std::string_view argument,
                          FtpReply* reply) {
  DWORD err = control.Send(verb, argument);
  if (err != 0) return err;
  const DWORD connectError = FinishPassiveData(control, data);
  if (connectError == 0) return reply != nullptr ? control.ReadReply(reply) : 0;
  // A server that refused the command may have closed its port before the
  // connect reached it; its refusal is then already on its way.
  FtpReply refusal;
  if (control.WaitForReply(kRefusalAfterFailedConnectMs) == 0 &&
      control.ReadReply(&refusal) == 0 && refusal.code >= 400) {
    if (reply == nullptr) return ERROR_INTERNET_EXTENDED_ERROR;
    *reply = refusal;
    return 0;
  }
  control.Break();
  return connectError;
}

}  // namespace tessory::ftp
