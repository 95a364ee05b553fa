// The objects behind HINTERNET values, and the table that gives them out.
//
// A handle is the address of an object that the table keeps alive until
// InternetCloseHandle. Calls look their handle up and hold a shared_ptr for
// the length of the call, so a handle closed by one thread while another is
// inside a call on it stays valid until that call returns.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_list_parser.h"
#include "platform/wininet/ftp_security.h"
#include "platform/wininet/wininet.h"

namespace tessory::ftp {

enum class HandleKind { kSession, kConnection, kTransfer, kListing };

class InternetObject {
 public:
  explicit InternetObject(HandleKind kind) : kind_(kind) {}
  virtual ~InternetObject() = default;
  InternetObject(const InternetObject&) = delete;
  InternetObject& operator=(const InternetObject&) = delete;

  HandleKind kind() const { return kind_; }

 private:
  const HandleKind kind_;
};

// Enters `object` into the table and returns its handle.
HINTERNET RegisterHandle(std::shared_ptr<InternetObject> object);

// The live object behind `handle`, or null when the handle is unknown.
std::shared_ptr<InternetObject> LookupHandle(HINTERNET handle);

// Removes `handle` from the table and returns its object (null when unknown);
// the object lives on while calls still hold it.
std::shared_ptr<InternetObject> UnregisterHandle(HINTERNET handle);

// The live object of kind T::kKind behind `handle`. On failure sets the last
// error (ERROR_INVALID_HANDLE, or ERROR_INTERNET_INCORRECT_HANDLE_TYPE for a
// handle of another kind) and returns null.
template <typename T>
std::shared_ptr<T> LookupHandleOf(HINTERNET handle) {
  std::shared_ptr<InternetObject> object = LookupHandle(handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->kind() != T::kKind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(std::move(object));
}

// Number of live handles: tests check that nothing leaks.
size_t LiveHandleCount();

class Session final : public InternetObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kSession;
  Session() : InternetObject(kKind) {}

  // The server's character set for names: UTF-8 or the ANSI code page.
  std::atomic<bool> utf8{false};

  Security security() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return security_;
  }
  void SetSecurity(const Security& security) {
    std::lock_guard<std::mutex> lock(mutex_);
    security_ = security;
  }
  Refusal lastRefusal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusal_;
  }
  void SetRefusal(const Refusal& refusal) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusal_ = refusal;
  }

 private:
  mutable std::mutex mutex_;  // guards the two below; a leaf lock
  Security security_;
  Refusal refusal_;  // the last login refused for its security
};

// A listing read whole when it was opened; hands out one entry per call.
class Listing final : public InternetObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kListing;
  struct Item {
    FtpListEntry entry;
    std::u16string wideName;  // filled for wide listings only
  };
  Listing(bool wide, std::vector<Item> items)
      : InternetObject(kKind), wide_(wide), items_(std::move(items)) {}

  bool wide() const { return wide_; }
  // The next item, or null at the end. One caller at a time.
  const Item* Next() {
    return next_ < items_.size() ? &items_[next_++] : nullptr;
  }

 private:
  const bool wide_;
  const std::vector<Item> items_;
  size_t next_ = 0;
};

}  // namespace tessory::ftp
