// The objects behind HANDLE values, shared by the files of platform/win32.
//
// Every handle the layer gives out is the address of a HandleObject that the
// process-wide handle table keeps alive until CloseHandle. Calls look their
// handle up and hold a shared_ptr for the length of the call, so a handle
// closed by one thread while another thread is inside a call on it stays
// valid until that call returns.
#pragma once

#include <memory>

#include "platform/win32/types.h"

namespace tessory::win32 {

enum class HandleKind { kFile, kEvent, kThread, kProcess };

class HandleObject {
 public:
  explicit HandleObject(HandleKind kind) : kind_(kind) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  HandleKind kind() const { return kind_; }

 private:
  const HandleKind kind_;
};

// Enters `object` into the handle table and returns its handle.
HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);

// The live object behind `handle`, or null when the handle is unknown (closed,
// never given out, null, INVALID_HANDLE_VALUE).
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// The live object behind `handle` when it is of kind T::kKind, else null.
template <typename T>
std::shared_ptr<T> LookupHandleOf(HANDLE handle) {
  std::shared_ptr<HandleObject> object = LookupHandle(handle);
  if (object == nullptr || object->kind() != T::kKind) return nullptr;
  return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace tessory::win32
