// Byte ranges read from the NAS, kept on the local disk behind the
// ReadChunkCache, so that a file read once is read again (or at random
// places) without the network.
//
// One sparse file per remote path in a folder of its own beside the cache
// folder (ReadCacheFolderOf), with an index in memory of the ranges each
// holds. Each file's ranges belong to the NAS copy of one size and time as
// the listing gave them: a listing that shows another size or time drops
// them. The folder is emptied at every Reset (a connect, an unmount), so a
// previous session's bytes are never served. Past the byte budget whole
// files go, least recently used first; the index has a bound on ranges too.
// A disk that refuses a write or a read only drops that file's ranges: the
// read goes to the NAS as if nothing had been kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "fs/read/byte_ranges.h"

namespace tessory {

// What the listing says of the NAS copy the bytes belong to.
struct RemoteFacts {
  int64_t size = 0;
  uint64_t time = 0;  // the listed write time (FILETIME ticks), 0 unknown
  bool operator==(const RemoteFacts&) const = default;
};

// The folder of the read cache of a drive whose cache folder is
// `cacheFolder` ("" for ""): a sibling, "<cacheFolder>_ReadCache".
std::u16string ReadCacheFolderOf(const std::u16string& cacheFolder);

// Ranges in the index at most, all files together: with a file's entry
// (its path and about 200 bytes) each, the index stays within a few MiB.
constexpr size_t kReadDiskMaxRanges = 16384;

class ReadDiskCache final {
 public:
  // Forgets every range and empties `folder` (made when missing, mode 0700)
  // for a new session, keeping at most `capacity` bytes from now on. The
  // tier is off with an empty folder, a capacity of 0, or a folder that
  // holds files without the read cache's marker (it is then left as it is).
  void Reset(const std::u16string& folder, uint64_t capacity);

  // When the ranges kept of `path` for the NAS copy `facts` hold all of
  // [offset, min(offset + count, facts.size)), copies them into `out`, sets
  // *delivered and answers true. Ranges kept for other facts are dropped.
  // A miss leaves both untouched.
  bool Lookup(const std::u16string& path, const RemoteFacts& facts,
              int64_t offset, uint32_t count, void* out, uint32_t* delivered);

  // Keeps [offset, offset + length) of the NAS copy `facts` of `path` from
  // `data`, unless Remove or ClearAll ran since Changes() answered
  // `changesBefore` (taken before the bytes were fetched: they may be the
  // old content). Ranges kept for other facts are dropped first. Other files
  // go to make room; a file that alone would pass the budget keeps no more.
  void Store(const std::u16string& path, const RemoteFacts& facts,
             int64_t offset, const void* data, uint64_t length,
             uint64_t changesBefore);

  // For a fill in the background of a file kept here: the first bytes at or
  // after `from` not kept of the NAS copy `facts` of `path`, as [*gapBegin,
  // *gapEnd). False when the file is whole, or holds no ranges of that copy
  // (it was dropped, or the listing showed another copy since).
  bool FirstGap(const std::u16string& path, const RemoteFacts& facts,
                int64_t from, int64_t* gapBegin, int64_t* gapEnd);
  // Keeps the bytes as Store does, but only into the ranges already kept of
  // that copy: never starts a file's ranges nor drops another copy's (those
  // belong to the program's reads). False when nothing was kept because the
  // ranges are gone, belong to another copy, or a change came since
  // `changesBefore`, or the disk or the budget refused them.
  bool Fill(const std::u16string& path, const RemoteFacts& facts,
            int64_t offset, const void* data, uint64_t length,
            uint64_t changesBefore);
  uint64_t Capacity() const;  // 0 while off

  // Drops the ranges of `path` and of every path under it ("<path>/..."):
  // the NAS copy of a file or of a folder's files changed.
  void Remove(const std::u16string& path);
  void ClearAll();
  uint64_t Changes() const { return changes_.load(); }

  uint64_t BytesKept() const;  // ranges' bytes, all files together
  size_t FilesKept() const;

 private:
  struct Entry {
    RemoteFacts facts;
    uint64_t number = 0;  // of the local sparse file (FileOf)
    ByteRanges ranges;
    std::list<const std::u16string*>::iterator use;  // place in useOrder_
  };
  using Entries = std::map<std::u16string, Entry>;
  // All below need the lock.
  void Drop(Entries::iterator it);
  Entry* Fresh(const std::u16string& path, const RemoteFacts& facts);
  void MakeRoom(const std::u16string& keep, uint64_t bytes);
  // Adds the bytes to the entry of `path`; false when refused.
  bool Keep(const std::u16string& path, Entry* entry, int64_t offset,
            const void* data, uint64_t length);
  std::u16string FileOf(const Entry& entry) const;

  // readDiskLock: guards every member below but changes_, and the files of
  // the folder (their I/O runs under it). Taken after tableLock, never with
  // readCacheLock or a read stream's lock held; nothing is taken under it
  // and no remote call runs under it (a leaf).
  mutable std::mutex readDiskLock_;
  std::u16string folder_;  // "" while off
  uint64_t capacity_ = 0;
  Entries entries_;
  // The keys of entries_, most recently used first.
  std::list<const std::u16string*> useOrder_;
  uint64_t bytes_ = 0;     // ranges' bytes of every entry
  size_t rangeCount_ = 0;  // ranges of every entry
  uint64_t nextFile_ = 1;
  std::atomic<uint64_t> changes_{0};
};

ReadDiskCache& ReadDisk();

}  // namespace tessory
