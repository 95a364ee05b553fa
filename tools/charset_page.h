// A stand-in for the NAS's character-set page, on loopback: answers the
// HTTP/1.0 "GET /ftp_charset" with a body such as "utf-8" or "euc-kr" and
// closes; on request it misbehaves.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/loopback_peer.h"

namespace tessory::peers {

enum class CharsetMisbehaviour {
  kNone,       // "HTTP/1.0 200 OK", a blank line, the body; then close
  kNoHeadEnd,  // the head lines and the body, no blank line; then close
  kSilent,     // reads the request, never answers, holds the connection
};

// "none", "no-head-end", "silent".
std::optional<CharsetMisbehaviour> ParseCharsetMisbehaviour(
    std::string_view name);

class CharsetPage final {
 public:
  CharsetPage();
  ~CharsetPage();

  // Serves on 127.0.0.1:`port` (0: a free port, then see port()).
  bool Start(uint16_t port, std::string* error);
  uint16_t port() const { return server_.port(); }

  void SetBody(const std::string& body);  // "utf-8" at first
  void SetMisbehaviour(CharsetMisbehaviour misbehaviour);
  // Runs on the serving thread once a request has been read, before it is
  // answered: a test changes the world between a lookup's last step and
  // what follows it. Empty: nothing.
  void SetBeforeAnswer(std::function<void()> hook);

  // The requests as received, through the blank line. Any head that does
  // not start "GET /ftp_charset HTTP/1." is answered "404 Not Found", as a
  // web server would; tests check the exact request here.
  std::vector<std::string> Requests() const;

 private:
  void Serve(PeerConnection& connection);

  mutable std::mutex mutex_;  // guards the members below; a leaf lock
  std::string body_ = "utf-8";
  CharsetMisbehaviour misbehaviour_ = CharsetMisbehaviour::kNone;
  std::vector<std::string> requests_;
  std::function<void()> beforeAnswer_;
  LoopbackPeer server_;  // last: stopped before the members above go
};

}  // namespace tessory::peers
