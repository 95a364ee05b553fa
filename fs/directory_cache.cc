/*
 * Keeps, under one mutex, a map from remote path to find data, the set of folders listed, and the
 * modification times set through the drive. Store copies a listing's entry and then checks any
 * time set for that path: the set time is laid over the listing's times when the entry is a file,
 * the size is unchanged or was unknown, and the listed time agrees to its own grain; otherwise the
 * set time is dropped. SetWriteTime records a time with the current size, MoveSetTime carries it
 * across a rename, and Erase and Clear drop it. Directories hands out one process-wide instance.
 */
#include "fs/directory_cache.h"

namespace tessory {

bool IsBlank(const RemoteEntry& entry) { return entry.cFileName[0] == 0; }

bool IsFolder(const RemoteEntry& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Joins the two 32-bit halves: high 1 and low 0x23456789 give 0x123456789.
int64_t EntrySize(const RemoteEntry& entry) {
  return static_cast<int64_t>(
      (static_cast<uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow);
}

namespace {

uint64_t Ticks(const FILETIME& time) {
  return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// Whether a listed time is `set` as the listing shows it: cut to the
// listing's grain, which its value gives away (a LIST shows an older file's
// day, a recent one's minute; MLSD shows seconds).
bool ListedTimeAgrees(const FILETIME& listed, const FILETIME& set) {
  constexpr uint64_t kSecond = 10000000;  // 100-ns steps
  constexpr uint64_t kMinute = 60 * kSecond;
  constexpr uint64_t kDay = 24 * 60 * kMinute;
  const uint64_t l = Ticks(listed);
  const uint64_t s = Ticks(set);
  // Grains are tried coarsest first. A listed time at 10:05:00 is not a whole day but is a whole
  // minute, so a set time of 10:05:37 cut to the minute gives 10:05:00 and agrees, while 10:06:01
  // does not.
  for (uint64_t grain : {kDay, kMinute, kSecond}) {
    if (l % grain == 0) return s - s % grain == l;
  }
  // Reached only when the listed time is not a whole second, so only an exact match agrees.
  return s == l;
}

// The entry with `time` as its times, as a listing fills them.
void WithWriteTime(const FILETIME& time, RemoteEntry* entry) {
  entry->ftLastWriteTime = time;
  entry->ftLastAccessTime = time;
  entry->ftCreationTime = time;
}

}  // namespace

// canonical always receives path unchanged; a miss returns a value-initialised entry, which
// IsBlank reports as blank.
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

RemoteEntry DirectoryCache::Store(const std::u16string& path,
                                  const RemoteEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoteEntry& stored = entries_[path];
  stored = entry;
  auto set = setTimes_.find(path);
  if (set != setTimes_.end()) {
    // A size below zero means the size was unknown when the time was set, so any listed size is
    // accepted.
    if (!IsFolder(entry) &&
        (set->second.size < 0 || set->second.size == EntrySize(entry)) &&
        ListedTimeAgrees(entry.ftLastWriteTime, set->second.time)) {
      WithWriteTime(set->second.time, &stored);
    } else {
      setTimes_.erase(set);  // the file has changed since
    }
  }
  return stored;
}

size_t DirectoryCache::Erase(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The set time goes with the entry; the return value is 0 or 1, the number of entries removed.
  setTimes_.erase(path);
  return entries_.erase(path);
}

void DirectoryCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  listed_.clear();
  setTimes_.clear();
}

void DirectoryCache::SetWriteTime(const std::u16string& path,
                                  const FILETIME& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no entry yet, -1 lets the first later listing's size pass the size check in Store.
  int64_t size = -1;
  auto entry = entries_.find(path);
  if (entry != entries_.end()) {
    WithWriteTime(time, &entry->second);
    size = EntrySize(entry->second);
  }
  setTimes_[path] = SetTime{time, size};
}

void DirectoryCache::MoveSetTime(const std::u16string& oldPath,
                                 const std::u16string& newPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing the target first ensures a time set on newPath does not survive when oldPath has none.
  setTimes_.erase(newPath);
  auto set = setTimes_.find(oldPath);
  if (set == setTimes_.end()) return;
  setTimes_[newPath] = set->second;
  setTimes_.erase(oldPath);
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
  // A function-local static is built once, on the first call, and that initialisation is
  // thread-safe in C++11.
  static DirectoryCache cache;
  return cache;
}

}  // namespace tessory
