// A TCP server on 127.0.0.1 for the test peers: it accepts one connection
// at a time on its own thread and hands it to the peer's handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tessory::peers {

// One accepted connection, owned by the serving thread for the length of a
// handler call. Every wait ends early when the server stops.
class PeerConnection final {
 public:
  PeerConnection(int fd, const std::atomic<bool>& stopping);
  ~PeerConnection();  // closes
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Reads until `terminator` has arrived and moves everything through it
  // into *data; bytes after it stay for the next read. False when the client
  // closed, `maxBytes` arrived without the terminator, or `timeoutMs` ran
  // out; *data then holds what arrived.
  bool ReadUntil(std::string_view terminator, size_t maxBytes,
                 uint32_t timeoutMs, std::string* data);
  // Reads exactly `count` more bytes into *data, with the same limits.
  bool ReadExactly(size_t count, uint32_t timeoutMs, std::string* data);
  // Sends all of `bytes`; false when the client is gone.
  bool Send(std::string_view bytes);
  // Discards what arrives until the client closes or the server stops.
  void HoldUntilClientCloses();
  // Closes at once with a reset instead of an orderly close.
  void CloseWithReset();
  bool stopping() const { return stopping_.load(); }

 private:
  // Waits up to `timeoutMs` for more bytes into pending_; false on close,
  // error, time-out or stop.
  bool Fill(uint32_t timeoutMs);

  int fd_;
  const std::atomic<bool>& stopping_;
  std::string pending_;
};

class LoopbackPeer final {
 public:
  using Handler = std::function<void(PeerConnection&)>;

  // `handler` runs on the serving thread, once per connection, in order.
  explicit LoopbackPeer(Handler handler);
  ~LoopbackPeer();  // stops
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port) and starts serving.
  bool Start(uint16_t port, std::string* error);
  // Ends the serving thread and waits for it; a held connection is closed.
  // Owners whose handler uses their own members call this in their
  // destructor, before those members go.
  void Stop();
  uint16_t port() const { return port_; }

 private:
  void Serve();

  Handler handler_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;  // joined by Stop
};

}  // namespace tessory::peers
