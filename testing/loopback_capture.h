// What crosses the loopback interface, as the wire carries it: every TCP
// payload to or from a range of ports, recorded by a raw packet socket
// (needs root) until Stop. For tests that check that nothing secret
// crosses in clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tessory::testing {

class LoopbackCapture final {
 public:
  // Records the payloads of TCP segments whose source or destination port
  // is within [firstPort, lastPort].
  LoopbackCapture(uint16_t firstPort, uint16_t lastPort);
  ~LoopbackCapture();
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;

  // The socket could be opened (root, AF_PACKET).
  bool ok() const { return fd_ >= 0; }
  // Ends the recording (what is in flight is read first).
  void Stop();
  // Every payload recorded, in the order seen; each segment's bytes stay
  // together.
  std::string Bytes() const;
  // How many segments with a payload were recorded.
  size_t segments() const;

 private:
  void Run();

  const uint16_t first_;
  const uint16_t last_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards bytes_ and segments_; a leaf lock
  std::string bytes_;
  size_t segments_ = 0;
  std::thread thread_;
};

}  // namespace tessory::testing
