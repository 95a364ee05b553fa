// Reading a range of a file's NAS copy, through the ReadChunkCache.
#pragma once

#include <cstdint>
#include <string>

#include "fs/read/disk_cache.h"

namespace tessory {

// Where a NAS transfer of a read starts and how much it fetches: forwards
// it starts at the read (and reads ahead afterwards); backwards it fetches a
// window of up to kReadAheadSize bytes before the read that ends where the
// read ends.
struct TransferWindow {
  int64_t restart = 0;
  uint64_t length = 0;  // backwards: the window; forwards: the read itself
};
TransferWindow PlanTransfer(int64_t offset, uint32_t count, bool backward);

// Reads [offset, offset + count) of the NAS copy of `path` (the cache's key)
// into `out`: from the ReadChunkCache when one chunk holds the range, else
// from the ReadDiskCache when it holds the range for the NAS copy `facts`;
// forwards, else through the path's read stream (fs/nas/read_stream.h), whose
// one transfer runs ahead of the reader; backwards, over a transfer of its
// own with a "REST" to the window's start, storing the window in the memory
// cache. Bytes fetched from the NAS are kept in the ReadDiskCache.
// `facts` are the listed size and time; the caller keeps the range inside
// the size.
// Answers true with *delivered set (fewer than `count` only when the NAS copy
// ended early), false when the NAS could not be reached or the transfer failed
// before the range was delivered.
bool ReadFromNas(const std::u16string& path, const RemoteFacts& facts,
                 int64_t offset, uint32_t count, bool backward, void* out,
                 uint32_t* delivered);

}  // namespace tessory
