#include "fs/directory_cache.h"

namespace tessory {

bool IsBlank(const RemoteEntry& entry) { return entry.cFileName[0] == 0; }

bool IsFolder(const RemoteEntry& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int64_t EntrySize(const RemoteEntry& entry) {
  return static_cast<int64_t>(
      (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
}

RemoteEntry DirectoryCache::Lookup(const std::u16string& path,
                                   std::u16string* canonical) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (canonical) *canonical = path;
  auto exact = entries_.find(path);
  return exact != entries_.end() ? exact->second : RemoteEntry{};
}

bool DirectoryCache::Contains(const std::u16string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(path) != 0;
}

void DirectoryCache::Store(const std::u16string& path,
                           const RemoteEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[path] = entry;
}

size_t DirectoryCache::Erase(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.erase(path);
}

void DirectoryCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  listed_.clear();
}

void DirectoryCache::MarkListed(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  listed_.insert(folder);
}

bool DirectoryCache::WasListed(const std::u16string& folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listed_.count(folder) != 0;
}

DirectoryCache& Directories() {
  static DirectoryCache cache;
  return cache;
}

}  // namespace tessory
