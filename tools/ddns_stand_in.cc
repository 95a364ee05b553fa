/*
 * Imitates the DDNS account service's host search over loopback, answering through a LoopbackPeer
 * whose handler is Serve. For each connection Serve copies the settings, then ReadSearch checks
 * the head byte for byte and reads the Content-Length body. It strips "sg=", decodes the
 * hexadecimal, deciphers with keyA and keyB and looks the host name up in registrations_. Every
 * request lands in requests_ with the first problem found; a problem means 400, and a clean
 * request is answered as the misbehaviour chooses.
 */
#include "tools/ddns_stand_in.h"

#include <chrono>
#include <thread>

#include "connect/form_cipher.h"

namespace tessory::peers {

// Every call gives the same values; a DdnsStandIn built from them accepts only requests made with
// these hosts, this credential and these keys.
DdnsServiceConfig LoopbackServiceConfig() {
  DdnsServiceConfig config;
  config.webHost = "ddns.localhost";
  config.membersHost = "members.qt.localhost";
  config.domainSuffix = ".qt.localhost";
  config.basicCredential = "dGApuU15r1XbRwEew4VksYtw";
  config.keyA = "test-key-A-13";
  config.keyB = "test-key-B";
  return config;
}
namespace {

constexpr size_t kMaxHeadBytes = 8192;
constexpr size_t kMaxBodyBytes = 8192;
constexpr uint32_t kReadWaitMs = 5000;
// The deciphered form must start with these bytes and the rest is the DDNS name:
// "search_method=by_host&host=nas1.qt.localhost" yields "nas1.qt.localhost".
constexpr std::string_view kFormStart = "search_method=by_host&host=";

// Field order and "\r\n" line ends are part of the match; only the Content-Length digits come from
// the request, so every other byte must be exactly this.
std::string ExpectedHead(const DdnsServiceConfig& config,
                         const std::string& contentLength) {
  return "POST /dorvex_ddns/ddns_search_by_host.php HTTP/1.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Accept-Encoding: gzip, deflate\r\n"
         "User-Agent: Quelta DDNS client 1.0\r\n"
         "Host: " +
         config.membersHost +
         "\r\n"
         "Authorization: Basic " +
         config.basicCredential + "\r\nContent-Length: " + contentLength +
         "\r\n\r\n";
}

// The digits of the head's "Content-Length: " line; empty when missing.
std::string ContentLengthOf(const std::string& head) {
  constexpr std::string_view kName = "\r\nContent-Length: ";
  // For "...\r\nContent-Length: 12\r\n..." the digits run up to the first non-digit, giving "12";
  // a value with no leading digit gives an empty string.
  size_t at = head.find(kName);
  if (at == std::string::npos) return {};
  size_t start = at + kName.size();
  size_t end = start;
  while (end < head.size() && head[end] >= '0' && head[end] <= '9') ++end;
  return head.substr(start, end - start);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the lookup writes lowercase digits only
}

bool DecodeHex(std::string_view hex, std::vector<uint8_t>* bytes) {
  // Odd lengths fail before *bytes is touched; each pair becomes one byte, high digit first, so
  // "1f" gives 31.
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]);
    int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

std::optional<DdnsMisbehaviour> ParseDdnsMisbehaviour(std::string_view name) {
  static const std::pair<std::string_view, DdnsMisbehaviour> kNames[] = {
      {"none", DdnsMisbehaviour::kNone},
      {"no-head-end", DdnsMisbehaviour::kNoHeadEnd},
      {"bare-line-feeds", DdnsMisbehaviour::kBareLineFeeds},
      {"silent", DdnsMisbehaviour::kSilent},
      {"early-close", DdnsMisbehaviour::kEarlyClose},
      {"reset", DdnsMisbehaviour::kReset},
      {"slow-trickle", DdnsMisbehaviour::kSlowTrickle},
      {"endless-body", DdnsMisbehaviour::kEndlessBody},
  };
  for (const auto& [text, value] : kNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

DdnsStandIn::DdnsStandIn(const DdnsServiceConfig& config)
    : config_(config),
      server_([this](PeerConnection& connection) { Serve(connection); }) {}

DdnsStandIn::~DdnsStandIn() { server_.Stop(); }

bool DdnsStandIn::Start(uint16_t port, std::string* error) {
  return server_.Start(port, error);
}

void DdnsStandIn::Register(const std::string& ddnsName,
                           const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  registrations_[ddnsName] = body;
}

void DdnsStandIn::SetMisbehaviour(DdnsMisbehaviour misbehaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  misbehaviour_ = misbehaviour;
}

void DdnsStandIn::SetTrickleIntervalMs(uint32_t intervalMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  trickleIntervalMs_ = intervalMs;
}

std::vector<ReceivedSearch> DdnsStandIn::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string DdnsStandIn::ReadSearch(PeerConnection& connection,
                                    ReceivedSearch* search) {
  if (!connection.ReadUntil("\r\n\r\n", kMaxHeadBytes, kReadWaitMs,
                            &search->head)) {
    search->problem = "the head did not end";
    return {};
  }
  std::string contentLength = ContentLengthOf(search->head);
  // More than four digits is refused before stoul, so the parsed value is at most 9999; it is then
  // held to kMaxBodyBytes.
  if (contentLength.empty() || contentLength.size() > 4) {
    search->problem = "no usable Content-Length";
    return {};
  }
  if (search->head != ExpectedHead(config_, contentLength)) {
    search->problem = "the head differs from the expected one";
    return {};
  }
  size_t bodyLength = std::stoul(contentLength);
  std::string body;
  if (bodyLength > kMaxBodyBytes ||
      !connection.ReadExactly(bodyLength, kReadWaitMs, &body)) {
    search->problem = "the body is shorter than its Content-Length";
    return {};
  }
  std::vector<uint8_t> enciphered;
  if (body.compare(0, 3, "sg=") != 0 ||
      !DecodeHex(std::string_view(body).substr(3), &enciphered)) {
    search->problem = "the body is not \"sg=\" and lowercase hexadecimal";
    return {};
  }
  // The output buffer is one byte longer than the enciphered bytes; a negative length from
  // FormDecipher means these keys do not fit the form.
  std::vector<uint8_t> form(enciphered.size() + 1);
  int length = FormDecipher(enciphered.data(), enciphered.size(), form,
                            {config_.keyA, config_.keyB});
  if (length < 0) {
    search->problem = "the form does not decipher with these keys";
    return {};
  }
  search->form.assign(form.begin(), form.begin() + length);
  if (search->form.compare(0, kFormStart.size(), kFormStart) != 0) {
    search->problem = "the form is not a search by host";
    return {};
  }
  search->ddnsName = search->form.substr(kFormStart.size());
  // Held through the return expression, so the registered body is copied before the lock is
  // released; a name never registered gets "0".
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = registrations_.find(search->ddnsName);
  return found == registrations_.end() ? "0" : found->second;
}

void DdnsStandIn::Serve(PeerConnection& connection) {
  // Settings are copied once, before the request is read, so a change made while this connection
  // is served applies from the next connection on.
  DdnsMisbehaviour misbehaviour;
  uint32_t trickleIntervalMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    misbehaviour = misbehaviour_;
    trickleIntervalMs = trickleIntervalMs_;
  }
  ReceivedSearch search;
  std::string body = ReadSearch(connection, &search);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(search);
  }
  // A request with any problem is answered 400 even when a misbehaviour is set.
  if (!search.problem.empty()) {
    connection.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  switch (misbehaviour) {
    case DdnsMisbehaviour::kNone:
      connection.Send(answer);
      // The connection stays open after a complete answer, so a client must stop at Content-Length
      // rather than wait for the close.
      connection.HoldUntilClientCloses();
      return;
    case DdnsMisbehaviour::kNoHeadEnd:
      connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + body);
      return;
    case DdnsMisbehaviour::kBareLineFeeds:
      connection.Send("HTTP/1.1 200 OK\nContent-Type: text/html\n\n" + body);
      return;
    case DdnsMisbehaviour::kSilent:
      connection.HoldUntilClientCloses();
      return;
    case DdnsMisbehaviour::kEarlyClose:
      connection.Send("HTTP/1.1 2");
      return;
    case DdnsMisbehaviour::kReset:
      connection.CloseWithReset();
      return;
    case DdnsMisbehaviour::kSlowTrickle:
      // Each byte is its own send followed by a sleep: at the 10 ms default an 80-byte answer
      // takes about 0.8 s, and a failed send ends it at once.
      for (char c : answer) {
        if (!connection.Send(std::string_view(&c, 1))) return;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(trickleIntervalMs));
      }
      connection.HoldUntilClientCloses();
      return;
    case DdnsMisbehaviour::kEndlessBody: {
      if (!connection.Send(
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"))
        return;
      std::string chunk;
      while (chunk.size() < 4096) chunk += body + "/";
      // Ends only when a send fails, that is when the client goes or the server stops.
      while (connection.Send(chunk)) {
      }
      return;
    }
  }
}

}  // namespace tessory::peers
