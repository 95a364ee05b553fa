// The owner of a local file's handle, which closes it on every way out of
// the code that opened it.
#pragma once

#include <utility>

#include "platform/win32/types.h"

namespace tessory {

// Owns one handle of the platform's files and closes it.
class LocalHandle final {
 public:
  LocalHandle() = default;
  explicit LocalHandle(HANDLE handle) : handle_(handle) {}
  ~LocalHandle() { Close(); }
  LocalHandle(LocalHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  LocalHandle& operator=(LocalHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  LocalHandle(const LocalHandle&) = delete;
  LocalHandle& operator=(const LocalHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
  }
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace tessory
