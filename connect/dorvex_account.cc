#include "connect/dorvex_account.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "connect/ddns_answer.h"
#include "connect/ddns_request.h"
#include "connect/http_exchange.h"
#include "fs/session/mount_session.h"
#include "platform/net/net.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

constexpr char16_t kCharsetRequest[] = u"GET /ftp_charset HTTP/1.0\r\n\r\n";

template <size_t N>
void CopyAddress(const std::string& dotted, char (&buffer)[N]) {
  std::snprintf(buffer, N, "%s", dotted.c_str());
}

}  // namespace

CDorvex_Account::CDorvex_Account(const DdnsServiceConfig& config)
    : config_(config) {}

int CDorvex_Account::SearchByHost() {
  std::memset(serviceAddress_, 0, sizeof serviceAddress_);
  std::memset(nasAddress_, 0, sizeof nasAddress_);
  endpoint_ = NasEndpoint{};
  const std::u16string ddnsName = Session().ftpServerName;

  // The label is the user's input: refuse what no DNS name can hold before
  // it reaches the resolver, the cipher's buffers or the service.
  std::optional<std::u16string_view> label =
      HostLabelOf(ddnsName, config_.domainSuffix);
  if (!label || !IsValidHostLabel(*label)) return kInvalidHostLabel;

  std::string dotted;
  if (!net::ResolveFirstIpv4(config_.webHost, &dotted)) {
    return kDdnsServiceNotResolved;
  }
  CopyAddress(dotted, serviceAddress_);
  if (!net::ResolveFirstIpv4(Utf16ToAnsi(ddnsName), &dotted)) {
    return kNasNameNotResolved;
  }
  CopyAddress(dotted, nasAddress_);

  if (int error = AskService()) return error;
  if (int error = AskNasCharset()) return error;
  endpoint_.nasAddress = nasAddress_;
  return kConnectOk;
}

int CDorvex_Account::AskService() {
  std::string hex;
  if (!EncipherSearchForm(Utf16ToAnsi(SearchFormText(Session().ftpServerName)),
                          {config_.keyA, config_.keyB}, &hex)) {
    return kInvalidHostLabel;  // a valid label always fits; kept for safety
  }
  std::u16string response;
  if (HttpExchange(serviceAddress_, config_.port,
                   SearchRequestHead(config_, hex.size()), hex.data(),
                   hex.size(), &response) != 0) {
    return kDdnsExchangeFailed;
  }
  std::optional<std::u16string_view> body = ResponseBody(response);
  if (!body) return kDdnsNoHeadEnd;
  // The service answers a name it does not know with a single character.
  if (body->size() == 1) return kNotRegistered;
  PortFields ports = ParsePortFields(*body);
  if (ports.ftpPort == 0) return kFtpPortZero;
  if (ports.httpPort == 0) return kHttpPortZero;
  MountSession& session = Session();
  session.ftpPortText = ports.ftpPortText;
  session.ftpPort = ports.ftpPort;
  endpoint_.ftpPort = ports.ftpPort;
  endpoint_.httpPort = ports.httpPort;
  return kConnectOk;
}

int CDorvex_Account::AskNasCharset() {
  std::u16string response;
  if (HttpExchange(nasAddress_, static_cast<uint16_t>(endpoint_.httpPort),
                   kCharsetRequest, nullptr, 0, &response) != 0) {
    return kNasExchangeFailed;
  }
  std::u16string lower = AsciiLower(response);
  std::optional<std::u16string_view> body = ResponseBody(lower);
  if (!body) return kCharsetUnknown;
  int flag = CharsetFlagOf(*body);
  if (flag < 0) return kCharsetUnknown;
  Session().listingUsesUtf8 = flag;
  endpoint_.listingUsesUtf8 = flag;
  return kConnectOk;
}

}  // namespace tessory
