// A stand-in for the maker's DDNS account service, on loopback: it takes the
// lookup's POST, checks its head byte for byte against the settings,
// deciphers the "sg=" form with the configured keys and answers
// "FTPPORT/HTTPPORT" for a registered DDNS name and a one-character body for
// any other. On request it misbehaves in the ways a real service or network
// can.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connect/service_config.h"
#include "tools/loopback_peer.h"

namespace tessory::peers {

// The service settings the tests and the demo share: names under
// .localhost (which resolve to loopback), test keys and a test credential.
DdnsServiceConfig LoopbackServiceConfig();

enum class DdnsMisbehaviour {
  kNone,           // the answer, with a Content-Length; held open after it
  kNoHeadEnd,      // head lines and the body, no blank line; then close
  kBareLineFeeds,  // the answer with "\n" line ends only; then close
  kSilent,         // reads the request, never answers, holds the connection
  kEarlyClose,     // sends part of the head line, then closes
  kReset,          // reads the request, then closes with a reset
  kSlowTrickle,    // the answer one byte at a time, a pause between bytes
  kEndlessBody,    // a head without Content-Length, then a body without end
};

// "none", "no-head-end", "bare-line-feeds", "silent", "early-close",
// "reset", "slow-trickle", "endless-body".
std::optional<DdnsMisbehaviour> ParseDdnsMisbehaviour(std::string_view name);

// What the stand-in made of one request.
struct ReceivedSearch {
  std::string head;      // as received, through the blank line
  std::string form;      // the deciphered form text
  std::string ddnsName;  // the form's host name
  std::string problem;   // empty when the request was exactly as expected
};

class DdnsStandIn final {
 public:
  // Checks requests against `config`'s members host, credential and keys.
  explicit DdnsStandIn(const DdnsServiceConfig& config);
  ~DdnsStandIn();

  // Serves on 127.0.0.1:`port` (0: a free port, then see port()).
  bool Start(uint16_t port, std::string* error);
  uint16_t port() const { return server_.port(); }

  // The answer body for a DDNS name, such as "21/80" or "0/80".
  void Register(const std::string& ddnsName, const std::string& body);
  void SetMisbehaviour(DdnsMisbehaviour misbehaviour);
  void SetTrickleIntervalMs(uint32_t intervalMs);

  std::vector<ReceivedSearch> Requests() const;

 private:
  void Serve(PeerConnection& connection);
  // Reads and checks one request; the answer body for it.
  std::string ReadSearch(PeerConnection& connection, ReceivedSearch* search);

  const DdnsServiceConfig config_;
  mutable std::mutex mutex_;  // guards the members below; a leaf lock
  std::map<std::string, std::string> registrations_;
  DdnsMisbehaviour misbehaviour_ = DdnsMisbehaviour::kNone;
  uint32_t trickleIntervalMs_ = 10;
  std::vector<ReceivedSearch> requests_;
  LoopbackPeer server_;  // last: stopped before the members above go
};

}  // namespace tessory::peers
