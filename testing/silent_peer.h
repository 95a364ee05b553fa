// A loopback TCP peer that accepts connections and never says a word: an FTP
// server that hangs before its greeting. Closes what it accepted when asked,
// so the client's waits end then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tessory::testing {

class SilentPeer final {
 public:
  // Listens on 127.0.0.1 at a free port. Throws std::runtime_error when it
  // cannot.
  SilentPeer();
  // Stops accepting and closes every connection.
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  uint16_t port() const { return port_; }

  // Connections accepted so far (closed ones included).
  size_t accepted() const;
  // Waits up to timeoutMs until at least `count` connections were accepted.
  bool WaitForAccepted(size_t count, int timeoutMs) const;
  // Closes every connection accepted so far; the clients see the end of the
  // stream. Later connections are accepted and kept as before.
  void CloseAccepted();

 private:
  void AcceptLoop();

  int listenFd_ = -1;
  int wakeFd_ = -1;  // an eventfd that ends AcceptLoop
  uint16_t port_ = 0;
  // Guards open_ and accepted_. Leaf lock.
  mutable std::mutex mutex_;
  std::vector<int> open_;
  size_t accepted_ = 0;
  std::thread thread_;  // runs AcceptLoop; joined by the destructor
};

}  // namespace tessory::testing
