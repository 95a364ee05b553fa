/*
 * Keeps ranges of remote files in one local file per path, inside a folder the cache marks as its
 * own. An in-memory map holds each path's listed size and time, its file number and its ranges. A
 * list of key pointers, most recently used first, drives eviction by bytes and by range count.
 * Store creates entries, while Fill only adds to entries that already exist. Lookup and Fill drop
 * a path whose facts differ, or whose disk I/O fails. Every Remove, ClearAll and Reset bumps
 * changes_, and stores of bytes fetched across a bump are refused.
 */
#include "fs/read/disk_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/session/paths.h"
#include "platform/win32/file.h"

namespace tessory {
namespace {

// Marks a folder as the read cache's own: only such a folder (or an empty
// one) is ever emptied.
constexpr char16_t kMarkerName[] = u".tessory-reads";

bool Valid(HANDLE handle) {
  return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

std::u16string HexName(uint64_t number) {
  static const char digits[] = "0123456789abcdef";
  std::u16string name;
  do {
    // Digits are added at the front, most significant first, in lowercase. For example, 255 gives
    // "ff", and the do-loop makes 0 give "0".
    name.insert(name.begin(), static_cast<char16_t>(digits[number & 15]));
    number >>= 4;
  } while (number != 0);
  return name;
}

// Whether `folder` may be emptied: it holds the marker, or nothing at all
// (the marker is then written).
bool Adopt(const std::u16string& folder) {
  // The result is ignored: a folder that already exists is fine, and any real failure shows up
  // when the listing fails below.
  CreateDirectoryW(folder.c_str(), nullptr);
  std::vector<std::u16string> names;
  if (!ListFolderNames(folder.c_str(), &names)) return false;
  const std::u16string marker = folder + u"/" + kMarkerName;
  bool marked = false;
  for (const std::u16string& name : names) marked |= name == kMarkerName;
  // The folder is already the cache's own, so it is emptied, with the marker's name passed along.
  if (marked) return DeleteFolderContents(folder.c_str(), kMarkerName) != FALSE;
  // A folder that holds other files but no marker is left untouched, and the tier stays off.
  if (!names.empty()) return false;
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr);
  if (!Valid(file)) return false;
  CloseHandle(file);
  return true;
}

// Writes or reads `length` bytes at `offset` of the file; false unless all
// of them moved.
bool WriteAt(const std::u16string& file, int64_t offset, const void* data,
             uint64_t length) {
  // OPEN_ALWAYS creates the file on the first store of a path and reopens it for later ranges at
  // any offset.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
  if (!Valid(handle)) return false;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  bool ok = SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != FALSE;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint64_t done = 0;
  while (ok && done < length) {
    const auto piece =
        static_cast<DWORD>(std::min<uint64_t>(length - done, 1u << 30));
    DWORD written = 0;
    ok = WriteFile(handle, bytes + done, piece, &written, nullptr) &&
         written == piece;
    done += written;
  }
  CloseHandle(handle);
  return ok;
}

bool ReadAt(const std::u16string& file, int64_t offset, void* out,
            uint32_t length) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (!Valid(handle)) return false;
  LARGE_INTEGER position;
  position.QuadPart = offset;
  bool ok = SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) != FALSE;
  auto* bytes = static_cast<uint8_t*>(out);
  uint32_t done = 0;
  while (ok && done < length) {
    DWORD read = 0;
    ok = ReadFile(handle, bytes + done, length - done, &read, nullptr) &&
         read > 0;
    done += read;
  }
  CloseHandle(handle);
  return ok;
}

}  // namespace

std::u16string ReadCacheFolderOf(const std::u16string& cacheFolder) {
  if (cacheFolder.empty()) return u"";
  std::u16string folder = cacheFolder;
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder + u"_ReadCache";
}

void ReadDiskCache::Reset(const std::u16string& folder, uint64_t capacity) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  // The bump comes first, so a Store whose changesBefore was read before this Reset is refused.
  // Everything is cleared before Adopt, so if Adopt refuses, folder_ stays empty and the tier
  // stays off.
  ++changes_;
  entries_.clear();
  useOrder_.clear();
  bytes_ = 0;
  rangeCount_ = 0;
  folder_.clear();
  capacity_ = 0;
  if (folder.empty() || capacity == 0 || !Adopt(folder)) return;
  folder_ = folder;
  capacity_ = capacity;
}

std::u16string ReadDiskCache::FileOf(const Entry& entry) const {
  return folder_ + u"/" + HexName(entry.number);
}

void ReadDiskCache::Drop(Entries::iterator it) {
  // The file is deleted while the entry still gives its number. The list node goes before the map
  // node, because the list points at the map's key.
  DeleteFileW(FileOf(it->second).c_str());
  bytes_ -= it->second.ranges.Bytes();
  rangeCount_ -= it->second.ranges.Count();
  useOrder_.erase(it->second.use);
  entries_.erase(it);
}

ReadDiskCache::Entry* ReadDiskCache::Fresh(const std::u16string& path,
                                           const RemoteFacts& facts) {
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.facts == facts) {
    // A match moves to the front of the use order. A stale entry is dropped below, so both a stale
    // path and an absent path return null.
    useOrder_.splice(useOrder_.begin(), useOrder_, it->second.use);
    return &it->second;
  }
  if (it != entries_.end()) Drop(it);
  return nullptr;
}

void ReadDiskCache::MakeRoom(const std::u16string& keep, uint64_t bytes) {
  auto victim = useOrder_.end();
  // The walk runs from the least recently used end toward the front. It evicts until the bytes and
  // one more range both fit, or until the front is reached; the entry being added to is never
  // evicted.
  while ((bytes_ + bytes > capacity_ || rangeCount_ + 1 > kReadDiskMaxRanges) &&
         victim != useOrder_.begin()) {
    --victim;
    if (**victim == keep) continue;
    auto it = entries_.find(**victim);
    // After Drop, stepping back from the successor lands on the evicted node's predecessor.
    victim = std::next(victim);  // Drop erases the list node
    Drop(it);
  }
}

bool ReadDiskCache::Lookup(const std::u16string& path, const RemoteFacts& facts,
                           int64_t offset, uint32_t count, void* out,
                           uint32_t* delivered) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  if (folder_.empty() || offset < 0 || offset >= facts.size) return false;
  Entry* entry = Fresh(path, facts);
  if (entry == nullptr) return false;
  const auto length =
      static_cast<uint32_t>(std::min<int64_t>(count, facts.size - offset));
  if (!entry->ranges.Covers(offset, offset + length)) return false;
  if (!ReadAt(FileOf(*entry), offset, out, length)) {
    Drop(entries_.find(path));  // the disk failed us: the NAS serves
    return false;
  }
  *delivered = length;
  return true;
}

void ReadDiskCache::Store(const std::u16string& path, const RemoteFacts& facts,
                          int64_t offset, const void* data, uint64_t length,
                          uint64_t changesBefore) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  if (folder_.empty() || changes_.load() != changesBefore || offset < 0 ||
      length == 0) {
    return;
  }
  Entry* entry = Fresh(path, facts);
  if (entry == nullptr) {
    // std::map nodes do not move, so the key pointer pushed into useOrder_ stays valid until Drop.
    // nextFile_ gives each new entry a file name of its own.
    auto made = entries_.emplace(path, Entry{}).first;
    entry = &made->second;
    entry->facts = facts;
    entry->number = nextFile_++;
    useOrder_.push_front(&made->first);
    entry->use = useOrder_.begin();
  }
  Keep(path, entry, offset, data, length);
}

bool ReadDiskCache::Keep(const std::u16string& path, Entry* entry,
                         int64_t offset, const void* data, uint64_t length) {
  const int64_t end = offset + static_cast<int64_t>(length);
  // Only the bytes not yet kept count, but the write below covers the whole span. If every byte is
  // already kept, nothing is written.
  const uint64_t added = entry->ranges.Missing(offset, end);
  if (added == 0) return true;
  // For example, with capacity 3000, a file that holds 2500 bytes and adds 1000 more would reach
  // 3500, so it is refused. An entry that holds no ranges yet is dropped rather than left empty.
  if (entry->ranges.Bytes() + added > capacity_) {
    if (entry->ranges.Count() == 0) Drop(entries_.find(path));
    return false;  // this file alone would pass the budget: it keeps what it
                   // has
  }
  MakeRoom(path, added);
  if (rangeCount_ + 1 > kReadDiskMaxRanges) {
    if (entry->ranges.Count() == 0) Drop(entries_.find(path));
    return false;  // this file's ranges fill the index by themselves
  }
  if (!WriteAt(FileOf(*entry), offset, data, length)) {
    Drop(entries_.find(path));  // a full disk, a folder gone: not kept
    return false;
  }
  const size_t before = entry->ranges.Count();
  entry->ranges.Add(offset, end);
  bytes_ += added;
  // Add may merge ranges, so the count is updated by the difference. For example, [100, 300) and
  // then [300, 400) leave a single range.
  rangeCount_ = rangeCount_ - before + entry->ranges.Count();
  return true;
}

bool ReadDiskCache::FirstGap(const std::u16string& path,
                             const RemoteFacts& facts, int64_t from,
                             int64_t* gapBegin, int64_t* gapEnd) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  auto it = entries_.find(path);
  // Unlike Lookup, this neither reorders the use order nor drops an entry whose facts differ.
  // Those entries belong to the program's reads.
  if (folder_.empty() || it == entries_.end() || !(it->second.facts == facts)) {
    return false;
  }
  return it->second.ranges.FirstGap(from, facts.size, gapBegin, gapEnd);
}

bool ReadDiskCache::Fill(const std::u16string& path, const RemoteFacts& facts,
                         int64_t offset, const void* data, uint64_t length,
                         uint64_t changesBefore) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  auto it = entries_.find(path);
  if (folder_.empty() || changes_.load() != changesBefore || offset < 0 ||
      it == entries_.end() || !(it->second.facts == facts)) {
    return false;
  }
  // Zero bytes count as kept, as long as the entry and its copy still match.
  if (length == 0) return true;
  return Keep(path, &it->second, offset, data, length);
}

uint64_t ReadDiskCache::Capacity() const {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  return folder_.empty() ? 0 : capacity_;
}

void ReadDiskCache::Remove(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  ++changes_;
  // The root drops every entry.
  if (path == u"/") {
    while (!entries_.empty()) Drop(entries_.begin());
    return;
  }
  if (auto it = entries_.find(path); it != entries_.end()) Drop(it);
  // Entries under `path` are taken in map order until IsWithin fails. The test shows "/d-x",
  // "/d.x" and "/dd" staying when "/d" is removed.
  auto it = FirstInside(entries_, path);
  while (it != entries_.end() && IsWithin(it->first, path)) {
    // The successor is taken before Drop erases `it`.
    auto next = std::next(it);
    Drop(it);
    it = next;
  }
}

void ReadDiskCache::ClearAll() {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  ++changes_;
  while (!entries_.empty()) Drop(entries_.begin());
}

uint64_t ReadDiskCache::BytesKept() const {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  return bytes_;
}

size_t ReadDiskCache::FilesKept() const {
  std::lock_guard<std::mutex> lock(readDiskLock_);
  return entries_.size();
}

ReadDiskCache& ReadDisk() {
  static ReadDiskCache cache;
  return cache;
}

}  // namespace tessory
