// Owns one handle of the FTP client and closes it at the end of its scope.
#pragma once

#include <utility>

#include "platform/wininet/wininet.h"

namespace tessory {

class InternetHandle final {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { Close(); }
  InternetHandle(InternetHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HINTERNET release() { return std::exchange(handle_, nullptr); }
  // Closes now; for a write transfer the result says whether the server
  // accepted the upload.
  bool Close() {
    if (!handle_) return true;
    return InternetCloseHandle(std::exchange(handle_, nullptr)) != FALSE;
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace tessory
