/*
 * Keeps one in-memory map from remote path to the packed find data of each entry, plus per-folder
 * marks (listed, when listed, made by the drive) and the write times set through the drive, all
 * guarded by one mutex. Listings feed entries in through Store, bracketed by ListingBegins and
 * ListingEnded, so that names a listing no longer shows are dropped. The drive's own changes
 * arrive through SetWriteTime, EraseTree and MoveTree. Subtree operations walk the sorted keys
 * from FirstInside while IsWithin holds, so a folder and what lies beneath it are handled as one
 * run. Lookups rebuild a full RemoteEntry, taking the name from the last part of the key.
 */
#include "fs/listing/directory_cache.h"

#include <iterator>
#include <vector>

#include "fs/session/paths.h"
#include "platform/win32/text.h"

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

// The FILETIME as one count of 100-ns ticks, so that grains can be taken with %.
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
  // The coarsest grain is tried first, so a listed time on a whole day is read as a day listing.
  // Example: a time set at 03:04:05.1234567 on Jan 2 and listed as Jan 2 00:00 gives l % kDay ==
  // 0, and s cut to the day equals l, so they agree. A listed 03:04:00 falls to the minute grain
  // and agrees; 03:05:00 would not.
  for (uint64_t grain : {kDay, kMinute, kSecond}) {
    if (l % grain == 0) return s - s % grain == l;
  }
  // Only reached for a listed time finer than a second, which must then match exactly.
  return s == l;
}

// KeyOf lets one generic lambda walk both the maps (the key is .first) and the sets (the element
// is the key).
template <class K, class V>
const K& KeyOf(const std::pair<const K, V>& element) {
  return element.first;
}
const std::u16string& KeyOf(const std::u16string& element) { return element; }

// The entry with `time` as its times, as a listing fills them.
void WithWriteTime(const FILETIME& time, RemoteEntry* entry) {
  entry->ftLastWriteTime = time;
  entry->ftLastAccessTime = time;
  entry->ftCreationTime = time;
}

}  // namespace

// The name is left out: it is the last part of the key, and Unpack rebuilds it from there.
void DirectoryCache::Pack(const RemoteEntry& entry, Stored* stored) {
  stored->size = static_cast<uint64_t>(EntrySize(entry));
  stored->created = entry.ftCreationTime;
  stored->accessed = entry.ftLastAccessTime;
  stored->written = entry.ftLastWriteTime;
  stored->attributes = entry.dwFileAttributes;
  stored->reserved0 = entry.dwReserved0;
  stored->reserved1 = entry.dwReserved1;
}

RemoteEntry DirectoryCache::Unpack(const std::u16string& path,
                                   const Stored& stored) {
  RemoteEntry entry{};
  entry.nFileSizeHigh = static_cast<DWORD>(stored.size >> 32);
  entry.nFileSizeLow = static_cast<DWORD>(stored.size & 0xFFFFFFFF);
  entry.ftCreationTime = stored.created;
  entry.ftLastAccessTime = stored.accessed;
  entry.ftLastWriteTime = stored.written;
  entry.dwFileAttributes = stored.attributes;
  entry.dwReserved0 = stored.reserved0;
  entry.dwReserved1 = stored.reserved1;
  // With no '/' in path, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
  // name.
  CopyBounded(std::u16string_view(path).substr(path.rfind(u'/') + 1),
              entry.cFileName, MAX_PATH);
  return entry;
}

RemoteEntry DirectoryCache::Lookup(const std::u16string& path,
                                   std::u16string* canonical) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keys are exact, so the canonical key is the path as asked, even when nothing is found.
  if (canonical) *canonical = path;
  auto exact = entries_.find(path);
  return exact != entries_.end() ? Unpack(path, exact->second) : RemoteEntry{};
}

bool DirectoryCache::Contains(const std::u16string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(path) != 0;
}

RemoteEntry DirectoryCache::Store(const std::u16string& path,
                                  const RemoteEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  RemoteEntry stored = entry;
  auto set = setTimes_.find(path);
  if (set != setTimes_.end()) {
    // The set time survives only for a file whose size is unknown (-1) or unchanged and whose
    // listed time agrees at the listing's grain. A folder, another size or a disagreeing time
    // drops it for good, so later listings are shown as listed.
    if (!IsFolder(entry) &&
        (set->second.size < 0 || set->second.size == EntrySize(entry)) &&
        ListedTimeAgrees(entry.ftLastWriteTime, set->second.time)) {
      WithWriteTime(set->second.time, &stored);
    } else {
      setTimes_.erase(set);  // the file has changed since
    }
  }
  Stored& slot = entries_[path];
  Pack(stored, &slot);
  // Marks the entry as stored since the latest ListingBegins. Example: ListingBegins raises stamp_
  // from 4 to 5; entries left untouched keep 4 or less, fall below 5, and ListingEnded drops them.
  slot.stamp = stamp_;
  return stored;
}

size_t DirectoryCache::Erase(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later file under this name must not take over the old set time.
  setTimes_.erase(path);
  return entries_.erase(path);
}

void DirectoryCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  listed_.clear();
  listedAt_.clear();
  made_.clear();
  setTimes_.clear();
}

void DirectoryCache::SetWriteTime(const std::u16string& path,
                                  const FILETIME& time) {
  std::lock_guard<std::mutex> lock(mutex_);
  // -1 when the name is not cached, so Store later accepts any listed size.
  int64_t size = -1;
  auto entry = entries_.find(path);
  if (entry != entries_.end()) {
    Stored& stored = entry->second;
    stored.written = stored.accessed = stored.created = time;
    size = static_cast<int64_t>(stored.size);
  }
  setTimes_[path] = SetTime{time, size};
}

void DirectoryCache::MarkMade(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  made_.insert(folder);
}

bool DirectoryCache::MadeAndListedWithin(
    const std::u16string& folder, uint32_t maxAgeMs,
    std::vector<RemoteEntry>* children) const {
  // Cleared before the lock is taken, so every false answer leaves it empty.
  if (children != nullptr) children->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = listedAt_.find(folder);
  if (made_.count(folder) == 0 || listed_.count(folder) == 0 ||
      at == listedAt_.end() ||
      std::chrono::steady_clock::now() - at->second >
          std::chrono::milliseconds(maxAgeMs)) {
    return false;
  }
  if (children == nullptr) return true;
  // Where child names start in a key: "/x" under "/" skips 1, and "/d/x" under "/d" skips 3. A '/'
  // after that marks a deeper key, which is passed over.
  const size_t skip = folder == u"/" ? 1 : folder.size() + 1;
  for (auto it = FirstInside(entries_, folder);
       it != entries_.end() && IsWithin(it->first, folder); ++it) {
    if (it->first.find(u'/', skip) != std::u16string::npos) continue;
    children->push_back(Unpack(it->first, it->second));
  }
  return true;
}

void DirectoryCache::NoteOwnChangeIn(const std::u16string& folder,
                                     uint32_t maxAgeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = listedAt_.find(folder);
  if (made_.count(folder) == 0 || listed_.count(folder) == 0 ||
      at == listedAt_.end()) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Refreshed only while the window still runs, so an expired folder is not revived by a change.
  if (now - at->second <= std::chrono::milliseconds(maxAgeMs)) at->second = now;
}

void DirectoryCache::MarkListed(const std::u16string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  listed_.insert(folder);
  listedAt_[folder] = std::chrono::steady_clock::now();
}

bool DirectoryCache::ListedEmptyWithin(const std::u16string& folder,
                                       uint32_t maxAgeMs) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto at = listedAt_.find(folder);
  if (listed_.count(folder) == 0 || at == listedAt_.end() ||
      std::chrono::steady_clock::now() - at->second >
          std::chrono::milliseconds(maxAgeMs)) {
    return false;
  }
  // The folder counts as empty when the run has no first key or that key is not inside the folder:
  // then no descendant at any depth is cached.
  auto inside = FirstInside(entries_, folder);
  return inside == entries_.end() || !IsWithin(inside->first, folder);
}

bool DirectoryCache::WasListed(const std::u16string& folder) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listed_.count(folder) != 0;
}

// The caller holds mutex_. Clears the exact key and then the run inside it in each of the five
// containers, so no mark or set time outlives its entry.
void DirectoryCache::EraseTreeLocked(const std::u16string& path) {
  entries_.erase(path);
  listed_.erase(path);
  listedAt_.erase(path);
  made_.erase(path);
  setTimes_.erase(path);
  auto eraseInside = [&](auto& map) {
    auto it = FirstInside(map, path);
    while (it != map.end() && IsWithin(KeyOf(*it), path)) it = map.erase(it);
  };
  eraseInside(entries_);
  eraseInside(listed_);
  eraseInside(listedAt_);
  eraseInside(made_);
  eraseInside(setTimes_);
}

void DirectoryCache::EraseTree(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseTreeLocked(path);
}

void DirectoryCache::MoveTree(const std::u16string& oldPath,
                              const std::u16string& newPath) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A move onto itself or into its own subtree is ignored; the renaming walks below rely on
  // newPath lying outside oldPath.
  if (oldPath == newPath || IsWithin(newPath, oldPath)) return;
  // Whatever the move replaces goes first, with its marks and set times, so its old children (such
  // as /t/old) do not survive under the new name.
  EraseTreeLocked(newPath);
  // When the moved folders were listed, and that the drive made them, is
  // not carried: they count as listed long ago.
  made_.erase(oldPath);
  for (auto it = FirstInside(made_, oldPath);
       it != made_.end() && IsWithin(*it, oldPath);) {
    it = made_.erase(it);
  }
  listedAt_.erase(oldPath);
  for (auto it = FirstInside(listedAt_, oldPath);
       it != listedAt_.end() && IsWithin(it->first, oldPath);) {
    it = listedAt_.erase(it);
  }
  auto moved = [&](const std::u16string& key) {
    // Swaps the prefix: with oldPath "/d" and newPath "/t", the key "/d/sub/b" becomes "/t/sub/b".
    return newPath + key.substr(oldPath.size());
  };
  auto moveInside = [&](auto& map) {
    // extract lets the node be rekeyed and reinserted without copying the stored value.
    auto node = map.extract(oldPath);
    if (!node.empty()) {
      node.key() = newPath;
      map.insert(std::move(node));
    }
    auto it = FirstInside(map, oldPath);
    while (it != map.end() && IsWithin(KeyOf(*it), oldPath)) {
      // next is taken before extract, which invalidates it.
      auto next = std::next(it);
      auto inside = map.extract(it);
      inside.key() = moved(inside.key());
      map.insert(std::move(inside));
      it = next;
    }
  };
  // The moved names sort elsewhere, never back into the run being walked:
  // newPath is not inside oldPath.
  moveInside(entries_);
  moveInside(setTimes_);
  // Renamed listed marks are gathered in a separate set and merged at the end, so the walk over
  // listed_ only erases.
  std::set<std::u16string> listed;
  if (listed_.erase(oldPath) != 0) listed.insert(newPath);
  for (auto it = FirstInside(listed_, oldPath);
       it != listed_.end() && IsWithin(*it, oldPath);) {
    listed.insert(moved(*it));
    it = listed_.erase(it);
  }
  listed_.merge(listed);
}

uint64_t DirectoryCache::ListingBegins() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Pre-increment: the value returned is above every stamp already stored, and entries stored from
  // now on carry it.
  return ++stamp_;
}

void DirectoryCache::ListingEnded(const std::u16string& folder,
                                  uint64_t begun) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::u16string> gone;
  for (auto it = FirstInside(entries_, folder);
       it != entries_.end() && IsWithin(it->first, folder); ++it) {
    const std::u16string_view rest = std::u16string_view(it->first).substr(
        folder == u"/" ? 1 : folder.size() + 1);
    // Only direct children count. The folder's own key (empty rest) and deeper keys are skipped;
    // deeper keys go with their parent's tree.
    if (rest.empty() || rest.find(u'/') != std::u16string_view::npos) continue;
    if (rest[0] != u'.' && it->second.stamp < begun) gone.push_back(it->first);
  }
  // Erased after the walk, since EraseTreeLocked removes keys from entries_ and would invalidate
  // the iterator.
  for (const std::u16string& path : gone) EraseTreeLocked(path);
}

DirectoryCache& Directories() {
  // One process-wide cache, built on the first call; C++ makes that initialisation thread-safe.
  static DirectoryCache cache;
  return cache;
}

}  // namespace tessory
