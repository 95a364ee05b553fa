// What tessory-cli shows while a mount ends with background uploads still
// queued (fs/upload/background_queue.h): a line each time a file is done
// ("file N of M" and the bytes left), and, at a second stop asked for (a
// second Ctrl-C), the end of the wait, the rest kept for the next connect.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessory::cli {

class UploadWait final {
 public:
  explicit UploadWait(std::function<void(const std::string&)> print)
      : print_(std::move(print)) {}

  // Called at every poll while the mount ends; `stopAsked`: a stop signal
  // came since the last poll.
  void Poll(bool stopAsked);

 private:
  std::function<void(const std::string&)> print_;
  uint32_t shownWaiting_ = 0;
  uint32_t shownDone_ = 0;
  bool abandoned_ = false;
};

// The line shown for `done` files sent of `done + waiting`, `bytes` left.
std::string QueueLine(uint32_t done, uint32_t waiting, uint64_t bytes);

}  // namespace tessory::cli
