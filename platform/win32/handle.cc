#include <mutex>
#include <unordered_map>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/handle_internal.h"

namespace tessory::win32 {
namespace {

// The process-wide table of live handles.
struct HandleTable {
  // Guards `objects`. A leaf lock: nothing else is taken while it is held,
  // and no object is destroyed under it (destructors take other locks).
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<HandleObject>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles
                                                // may be closed during exit
  return *table;
}

}  // namespace

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object) {
  HANDLE handle = object.get();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(handle);
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

}  // namespace tessory::win32

BOOL CloseHandle(HANDLE handle) {
  using tessory::win32::Table;
  std::shared_ptr<tessory::win32::HandleObject> released;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it != table.objects.end()) {
      released = std::move(it->second);
      table.objects.erase(it);
    }
  }
  if (released == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The object ends here, or when the last call still using it returns.
  return TRUE;
}
