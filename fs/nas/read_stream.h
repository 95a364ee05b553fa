// Reads of a file's NAS copy over transfers that stay open.
//
// A stream is one transfer (one REST + RETR, started at the offset of the
// read that needed it) that runs ahead of its reader and keeps a bounded
// window of bytes in memory: the bytes just read (the kernel's read-ahead
// asks for neighbouring ranges in any order) and up to kReadAheadSize bytes
// ahead. A read that lies in a stream's window or a little past it is served
// from there, reading on as needed; reads that arrive together for one
// stream take turns on it, so they never start overlapping transfers of the
// same bytes. A read that no stream serves (a seek away, a read behind every
// window) starts a stream of its own on another pooled connection, at once:
// several places of a file, and several files, are read side by side. A
// stream that gives way is ended off the reader's path (fs/nas/transfer_end.h).
// A stream left idle, a change to any file of the drive, and the end of the
// drive end it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "fs/read/disk_cache.h"

namespace tessory {

// Reads [offset, offset + count) of `path`'s NAS copy (listed as `facts`;
// the caller keeps the range inside its size) into `out` through a stream of
// the path. A stream started for a copy listed with another size or time
// serves nothing: the copy changed behind the drive. Answers true with
// *delivered (fewer than `count` only when the NAS copy ended early), false
// when the NAS could not be reached or the transfer failed before the range
// was delivered.
bool ReadStreamed(const std::u16string& path, const RemoteFacts& facts,
                  int64_t offset, uint32_t count, void* out,
                  uint32_t* delivered);

// Ends the streams of `path`, if any (a backward read takes over).
void EndReadStream(const std::u16string& path);

// Ends the streams not used for `idleFor` (their connections go back to the
// pool or are closed); a stream in use is left alone. Answers how many ended.
int EndIdleReadStreams(std::chrono::milliseconds idleFor);

// Ends every stream and waits for their transfers' ends: the drive is
// unmounted or connects anew.
void EndAllReadStreams();

// Streams kept now (tests).
int ReadStreamCount();

}  // namespace tessory
