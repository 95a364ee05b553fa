#include "platform/wininet/ftp_handles.h"

#include <mutex>
#include <unordered_map>

namespace tessory::ftp {
namespace {

struct HandleTable {
  // Guards `objects`. A leaf lock: nothing else is taken while it is held,
  // and no network wait happens under it.
  std::mutex mutex;
  std::unordered_map<HINTERNET, std::shared_ptr<InternetObject>> objects;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives as long as the process
  return *table;
}

}  // namespace

HINTERNET RegisterHandle(std::shared_ptr<InternetObject> object) {
  HINTERNET handle = object.get();
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.objects[handle] = std::move(object);
  return handle;
}

std::shared_ptr<InternetObject> LookupHandle(HINTERNET handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(handle);
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<InternetObject> UnregisterHandle(HINTERNET handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(handle);
  if (it == table.objects.end()) return nullptr;
  std::shared_ptr<InternetObject> object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

size_t LiveHandleCount() {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.objects.size();
}

}  // namespace tessory::ftp
