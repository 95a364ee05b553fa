// The kernel's caches of names and inodes, emptied on demand.
#pragma once

namespace tessory::testing {

// Makes the kernel drop the names and inodes that no process holds, as it
// does whenever it reclaims memory: a FUSE mount is told to forget them and
// looks the names up afresh. Needs root (it writes
// /proc/sys/vm/drop_caches); false when that is not allowed.
bool DropUnusedNamesAndInodes();

}  // namespace tessory::testing
