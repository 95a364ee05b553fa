/*
 * Keeps byte ranges per path in memory under one mutex, with an optional disk tier behind it.
 * Store builds one chunk from a prefix and data and counts it against a budget. Lookup copies from
 * a chunk that holds the whole range, cutting the count at a known remote size. Remove and
 * ClearAll bump the change counter, then forward to the tier behind.
 */
#include "fs/read/chunk_cache.h"

#include <cstring>
#include <new>

namespace tessory {

bool ReadChunkCache::Lookup(const std::u16string& path, int64_t offset,
                            uint32_t length, int64_t remoteSize, void* out,
                            uint32_t* count) {
  std::lock_guard<std::mutex> lock(readCacheLock_);
  auto it = chunks_.find(path);
  if (it == chunks_.end()) return false;
  bool hit = false;
  for (const Chunk& chunk : it->second) {
    if (chunk.offset > offset) continue;
    // This is never negative here, because chunks that start after `offset` were skipped. For
    // example, a chunk at 1000 with offset 1990 gives skip 990, and a length of 10 then fits a
    // 1000-byte chunk exactly.
    const uint64_t skip = static_cast<uint64_t>(offset - chunk.offset);
    if (skip + length > chunk.length) continue;
    // Every covering chunk copies, so the last stored one has the final say.
    uint32_t n = length;
    if (remoteSize > 0 && offset + static_cast<int64_t>(length) > remoteSize) {
      // For example, remoteSize 120, offset 100 and length 50 copy 20 bytes. An offset at or past
      // remoteSize copies 0 bytes and still counts as a hit.
      n = remoteSize > offset ? static_cast<uint32_t>(remoteSize - offset) : 0;
    }
    std::memcpy(out, chunk.data.get() + skip, n);
    *count = n;
    hit = true;
  }
  return hit;
}

void ReadChunkCache::Store(const std::u16string& path, int64_t offset,
                           const void* data, uint64_t length,
                           const void* prefix, uint64_t prefixLength) {
  std::lock_guard<std::mutex> lock(readCacheLock_);
  // The budget is checked before the addition: the cache may end one chunk
  // above it, and the store that finds it reached empties everything.
  if (totalStored_ >= kReadChunkCacheCapacity) {
    chunks_.clear();
    totalStored_ = 0;
    return;
  }
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
  if (bytes == nullptr) return;
  if (prefix == nullptr) prefixLength = 0;
  if (prefixLength > length) prefixLength = length;
  if (prefixLength != 0) std::memcpy(bytes.get(), prefix, prefixLength);
  if (length > prefixLength) {
    std::memcpy(bytes.get() + prefixLength, data, length - prefixLength);
  }
  chunks_[path].push_back(Chunk{offset, length, std::move(bytes)});
  totalStored_ += length;
}

void ReadChunkCache::Remove(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> lock(readCacheLock_);
    // Only the exact key is erased, with case compared too. totalStored_ is left as it is, so the
    // dropped bytes keep counting against the budget until the cache is next emptied.
    chunks_.erase(path);
    ++changes_;
  }
  // Outside readCacheLock: the two tiers' locks never nest.
  if (behind_ != nullptr) behind_->Remove(path);
}

void ReadChunkCache::ClearAll() {
  {
    std::lock_guard<std::mutex> lock(readCacheLock_);
    chunks_.clear();
    totalStored_ = 0;
    ++changes_;
  }
  if (behind_ != nullptr) behind_->ClearAll();
}

uint64_t ReadChunkCache::TotalStored() const {
  std::lock_guard<std::mutex> lock(readCacheLock_);
  return totalStored_;
}

ReadChunkCache& ReadChunks() {
  // ReadDisk() runs during this initialization, so the disk tier is built before this cache and
  // destroyed after it.
  static ReadChunkCache cache(&ReadDisk());
  return cache;
}

}  // namespace tessory
