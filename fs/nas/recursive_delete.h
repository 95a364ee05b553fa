// Deletes a folder tree of the NAS and its mirror in the cache folder.
#pragma once

#include <string>

#include "fs/nas/connection_pool.h"

namespace tessory {

// Depth-first over one connection: the files of a folder while its listing
// is read (the cache copy first, then the NAS file), its subfolders after
// the listing in listing order, the folder itself last. `*connection` may be
// empty: the walk then takes one from the pool (with one retry) and leaves it
// there for the caller, who returns it when the walk answered 0. Each folder
// is listed by its path, not entered. Listed names
// "." and "..", and names holding "/" or
// "\", are skipped, never followed. Answers 0, or -1 when connecting fails,
// a folder cannot be listed, or a cache entry cannot be removed (a missing
// one is fine); refusals of the NAS's deletes do not stop the walk.
int RecursiveRemoteDelete(const std::u16string& folder,
                          PooledConnection* connection);

}  // namespace tessory
