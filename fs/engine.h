// The engine's life around a mount: what is prepared once at start, what a
// new connection resets, and what an ordinary unmount clears.
#pragma once

#include <string>

namespace tessory {

// Once per process, before any connection: the image extension table, the
// FTP client session (Session().internetSession).
bool PrepareEngine();

// Makes `folder` the program's cache folder, or refuses it with a message in
// *error. A folder is the program's own when it holds the program's marker
// file or is empty (the marker is then written); any other folder (a home
// folder, a folder with the user's files) is refused and nothing in it is
// touched. Paths that would not fit the 260-unit bound of cache paths are
// refused too. On success sets Session().cacheFolder (forward slashes).
bool AdoptCacheFolder(const std::u16string& folder, std::u16string* error);

// The default cache folder: the application-data folder + "/Tessory_Cache".
std::u16string DefaultCacheFolder();

// Removes everything inside the session's cache folder except the marker,
// and only when the folder carries the marker.
void WipeCacheFolder(bool silent);

// Before each connection: empties the DirectoryCache, the ReadChunkCache and
// the OpenFileTable (nothing is mounted).
void ResetForConnection();

}  // namespace tessory
