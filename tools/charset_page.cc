/*
 * Serves one canned HTTP answer per connection for the character-set lookup. CharsetPage hands
 * Serve to a LoopbackPeer, so Serve runs on the serving thread while the setters and Requests()
 * run on the caller's, with mutex_ between them. Serve reads the head, then records it and copies
 * the settings under the lock. It runs the hook unlocked, then answers according to the request
 * line and the misbehaviour.
 */
#include "tools/charset_page.h"

#include <utility>

namespace tessory::peers {
namespace {

constexpr std::string_view kRequestLine = "GET /ftp_charset HTTP/1.";
constexpr size_t kMaxRequestBytes = 8192;
constexpr uint32_t kReadWaitMs = 5000;

}  // namespace

std::optional<CharsetMisbehaviour> ParseCharsetMisbehaviour(
    std::string_view name) {
  if (name == "none") return CharsetMisbehaviour::kNone;
  if (name == "no-head-end") return CharsetMisbehaviour::kNoHeadEnd;
  if (name == "silent") return CharsetMisbehaviour::kSilent;
  return std::nullopt;
}

CharsetPage::CharsetPage()
    : server_([this](PeerConnection& connection) { Serve(connection); }) {}

CharsetPage::~CharsetPage() { server_.Stop(); }

bool CharsetPage::Start(uint16_t port, std::string* error) {
  return server_.Start(port, error);
}

void CharsetPage::SetBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  body_ = body;
}

void CharsetPage::SetMisbehaviour(CharsetMisbehaviour misbehaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  misbehaviour_ = misbehaviour;
}

void CharsetPage::SetBeforeAnswer(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  beforeAnswer_ = std::move(hook);
}

std::vector<std::string> CharsetPage::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void CharsetPage::Serve(PeerConnection& connection) {
  std::string request;
  // The result is ignored: on time-out, close or overflow `request` holds whatever did arrive, and
  // that partial text is recorded and checked like a full head.
  connection.ReadUntil("\r\n\r\n", kMaxRequestBytes, kReadWaitMs, &request);
  std::string body;
  CharsetMisbehaviour misbehaviour;
  std::function<void()> beforeAnswer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    body = body_;
    misbehaviour = misbehaviour_;
    beforeAnswer = beforeAnswer_;
  }
  // Runs after the lock is released, so the hook may call SetBody or the other setters without
  // locking mutex_ a second time.
  if (beforeAnswer) beforeAnswer();
  // The prefix stops at "HTTP/1.", so both "HTTP/1.0" and "HTTP/1.1" request lines are served.
  if (request.compare(0, kRequestLine.size(), kRequestLine) != 0) {
    connection.Send("HTTP/1.0 404 Not Found\r\n\r\nnot found");
    return;
  }
  switch (misbehaviour) {
    case CharsetMisbehaviour::kNone:
      connection.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
                      body);
      return;
    case CharsetMisbehaviour::kNoHeadEnd:
      connection.Send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n" + body);
      return;
    case CharsetMisbehaviour::kSilent:
      connection.HoldUntilClientCloses();
      return;
  }
}

}  // namespace tessory::peers
