/*
 * Keeps one mount's open handles, keyed by each handle's own address, and lets each request on a
 * handle work on a private copy of the handle's record. A HandleRequest snapshots the record under
 * the handle's lock, the callback runs on the copy unlocked, and the destructor writes back only
 * the fields that copy changed.
 */
#include "platform/dokan/handle_table.h"

namespace tessory::drive_host {

HandleRequest::HandleRequest(HostHandle& handle, ULONG processId)
    : handle_(handle) {
  {
    // The lock is held only for the snapshot, so two requests on one handle can run their
    // callbacks at the same time.
    std::lock_guard<std::mutex> lock(handle_.mutex_);
    before_ = handle_.info_;
  }
  copy_ = before_;
  if (processId != 0) copy_.ProcessId = processId;
}

HandleRequest::~HandleRequest() {
  std::lock_guard<std::mutex> lock(handle_.mutex_);
  DOKAN_FILE_INFO& kept = handle_.info_;
  // Each field is compared with this request's snapshot rather than the stored value, so only what
  // this callback changed is written. If another request set DeleteOnClose meanwhile and this one
  // left it alone, that value stays.
  if (copy_.Context != before_.Context) kept.Context = copy_.Context;
  if (copy_.IsDirectory != before_.IsDirectory) {
    kept.IsDirectory = copy_.IsDirectory;
  }
  if (copy_.DeleteOnClose != before_.DeleteOnClose) {
    kept.DeleteOnClose = copy_.DeleteOnClose;
  }
}

HostHandle* HandleTable::Add(std::unique_ptr<HostHandle> handle) {
  HostHandle* key = handle.get();
  std::lock_guard<std::mutex> lock(mutex_);
  // The key is the address of a live allocation the table now owns, so it cannot already be
  // present while that entry exists.
  handles_.emplace(key, std::move(handle));
  return key;
}

std::shared_ptr<HostHandle> HandleTable::Remove(HostHandle* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  // The shared pointer keeps the handle alive for a caller that got it through FindByInode, even
  // after it leaves the table.
  std::shared_ptr<HostHandle> owned = std::move(found->second);
  handles_.erase(found);
  return owned;
}

std::shared_ptr<HostHandle> HandleTable::FindByInode(uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This is a linear scan; when several handles share the inode, whichever the map yields first is
  // returned.
  for (const auto& [key, handle] : handles_) {
    if (handle->inode() == inode) return handle;
  }
  return nullptr;
}

size_t HandleTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = handles_.size();
  handles_.clear();
  return count;
}

}  // namespace tessory::drive_host
