// Forward reads of a file's NAS copy over one transfer that stays open.
//
// While a file is read forwards, its transfer (one REST + RETR) runs ahead
// of the reader and keeps a bounded window of bytes in memory: the bytes
// just read (the kernel's read-ahead asks for neighbouring ranges in any
// order) and up to kReadAheadSize bytes ahead. A read that lies in the
// window or a little past it is served from there, reading on as needed;
// any other read (a seek away, a read behind the window) ends the transfer
// and starts one at the new place. A stream left idle, a change to any file
// of the drive, and the end of the drive end it. One stream per path, used
// by one read at a time: reads of a path that arrive together take turns,
// so they never start overlapping transfers of the same bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "fs/read/disk_cache.h"

namespace tessory {

// Reads [offset, offset + count) of `path`'s NAS copy (listed as `facts`;
// the caller keeps the range inside its size) into `out` through the path's
// stream. A stream started for a copy listed with another size or time
// serves nothing: the copy changed behind the drive. Answers true with
// *delivered (fewer than `count` only when the NAS copy ended early), false
// when the NAS could not be reached or the transfer failed before the range
// was delivered.
bool ReadStreamed(const std::u16string& path, const RemoteFacts& facts,
                  int64_t offset, uint32_t count, void* out,
                  uint32_t* delivered);

// Ends the stream of `path`, if any (a backward read takes over).
void EndReadStream(const std::u16string& path);

// Ends the streams not used for `idleFor` (their connections go back to the
// pool or are closed); a stream in use is left alone. Answers how many ended.
int EndIdleReadStreams(std::chrono::milliseconds idleFor);

// Ends every stream: the drive is unmounted or connects anew.
void EndAllReadStreams();

// Streams kept now (tests).
int ReadStreamCount();

}  // namespace tessory
