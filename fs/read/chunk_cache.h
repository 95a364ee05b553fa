// Byte ranges read from the NAS, kept in memory within a byte budget.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/read/disk_cache.h"
#include "fs/session/constants.h"

namespace tessory {

class ReadChunkCache final {
 public:
  // `behind`: a slower tier of the same ranges (the disk), dropped with this
  // one at every Remove and ClearAll; none when null.
  explicit ReadChunkCache(ReadDiskCache* behind = nullptr) : behind_(behind) {}

  // A hit when one stored chunk holds the whole range [offset,
  // offset+length). On a hit, copies min(length, remoteSize - offset) bytes
  // (or `length` when remoteSize is 0 or less, i.e. unknown) into `out`,
  // stores that count in *count and answers true; on a miss leaves both
  // untouched. A range that reaches past the end of every chunk misses, even
  // when the missing bytes lie beyond the end of the file.
  bool Lookup(const std::u16string& path, int64_t offset, uint32_t length,
              int64_t remoteSize, void* out, uint32_t* count);
  // Stores one chunk at `offset`: `prefix` (prefixLength bytes) followed by
  // length - prefixLength bytes of `data`. When the budget is used up,
  // empties the whole cache instead and stores nothing; the budget is
  // checked before the addition, so the cache may end one chunk above it.
  // A chunk that cannot be allocated is dropped.
  void Store(const std::u16string& path, int64_t offset, const void* data,
             uint64_t length, const void* prefix = nullptr,
             uint64_t prefixLength = 0);
  // That exact path's chunks; the tier behind drops that path and every
  // path under it.
  void Remove(const std::u16string& path);
  void ClearAll();
  uint64_t TotalStored() const;
  // Moves on at every Remove and ClearAll: a file's NAS copy may have
  // changed, so bytes read before are not to be served (read streams check).
  uint64_t Changes() const { return changes_.load(); }

 private:
  struct Chunk {
    int64_t offset;
    uint64_t length;
    std::unique_ptr<uint8_t[]> data;  // exactly `length` bytes
  };
  // readCacheLock: guards chunks_ and totalStored_. Taken after tableLock
  // when both are needed, never before it.
  mutable std::mutex readCacheLock_;
  std::map<std::u16string, std::vector<Chunk>> chunks_;
  uint64_t totalStored_ = 0;  // bytes stored since the cache was last emptied
  std::atomic<uint64_t> changes_{0};
  ReadDiskCache* const behind_;
};

// The drive's cache, with ReadDisk() behind it.
ReadChunkCache& ReadChunks();

}  // namespace tessory
