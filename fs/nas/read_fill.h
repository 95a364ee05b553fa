// Fills the read cache on disk with the rest of a file read at random places.
//
// A program that reads a file at many places pays a transfer start (round
// trips) for each. Once a file has been read at kFillAfterSeeks places away
// from its start, each start costly (kFillStartCost), and fits the read
// cache on disk (fs/read/disk_cache.h), the
// rest of it is fetched in the background at the link's speed into that
// cache, so that later reads need no round trip. One file at a time, over
// one pooled connection, and only while the program's own reads leave
// connections free: a fill starts a transfer only while they leave two of
// the pool's connections over, and one that would hold a connection they
// wait for ends its transfer and looks again later (less often each time
// it had to give way in a row).
//
// A fill keeps its bytes only beside the ranges the program's reads left on
// disk for the same listed size and time (ReadDiskCache::Fill), so it stops
// by itself when those go: a write, upload, rename or delete of the name,
// or a listing that shows the NAS copy changed. It stops at unmount and at
// a new connect (StopReadFills).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "fs/read/disk_cache.h"

namespace tessory {

// Transfers started at a place of a file away from its start before the
// file is filled.
// A forward reader starts at most one such transfer (the kernel's first
// requests may overtake each other), so it is never taken for one.
constexpr int kFillAfterSeeks = 3;

// A transfer costs this much to start (EPSV, REST, RETR and its first
// reply) at the least before its seek counts towards a fill: on a link
// where a start costs less, reads at random places are cheap, and a fill
// would only load the link with bytes nobody asked for.
constexpr std::chrono::milliseconds kFillStartCost{10};

// A read of `path` (the NAS copy `facts`) started a transfer at `offset`,
// which took `startCost` to open.
void NoteReadTransfer(const std::u16string& path, const RemoteFacts& facts,
                      int64_t offset, std::chrono::milliseconds startCost);

// For tests on loopback: the start cost from which seeks count
// (kFillStartCost unless set).
void SetFillStartCostForTesting(std::chrono::milliseconds cost);

// A program's read of the NAS starts or ends: a fill gives way to them when
// connections run short.
void ProgramReadStarts();
void ProgramReadEnds();

// Whether a fill runs now (the read streams keep a connection free for it).
bool ReadFillRunning();

// Ends the fill under way, forgets the files waiting and what was noted,
// and waits until the fill's transfer is handed over to be ended: the drive
// is unmounted or connects anew.
void StopReadFills();

// Fills ended (the file whole, or stopped) since the last stop (tests).
int ReadFillsDone();

}  // namespace tessory
