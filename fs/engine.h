// The engine's life around a mount: what is prepared once at start, what a
// new connection resets, and what an ordinary unmount clears.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

namespace tessory {

// The longest cache folder path: every path the program makes directly
// inside it (the marker, the temporary files of uploads, up to 16 units with
// the "/") must still fit in MAX_PATH units with the terminator.
constexpr size_t kMaxCacheFolderLength = MAX_PATH - 17;

// Once per process, before any connection: the image extension table, the
// FTP client session (Session().internetSession).
bool PrepareEngine();

// Makes `folder` the program's cache folder, or refuses it with a message in
// *error (the reason, a line feed, the folder). The folder must be absolute
// ("\" counts as "/"); it is created with its parents when missing. A
// folder is the program's own when it holds the program's marker file
// (".tessory-cache") or is empty (the marker is then written); any other
// folder (a home folder, a folder with the user's files) is refused and
// nothing in it is touched. A folder longer than kMaxCacheFolderLength is
// refused too. On success sets Session().cacheFolder (forward slashes, no
// trailing slash). Call only while nothing is mounted.
bool AdoptCacheFolder(const std::u16string& folder, std::u16string* error);

// The default cache folder: the application-data folder + "/Tessory_Cache"
// (forward slashes); "" when the application-data folder is unavailable.
// Not created here: AdoptCacheFolder creates it.
std::u16string DefaultCacheFolder();

// Claims the session's cache folder for this process's mount of
// `driveLetter`. The claim (a lock on the folder's marker,
// which names the drive that holds it) lasts until ReleaseCacheFolder or the
// process's end: while it lasts, another process's claim is refused and its
// wipes leave the folder alone, so a second mount can never empty what the
// first has not sent yet. False, with the reason, the holder and the folder
// in *error, when another process holds the folder. Call after
// AdoptCacheFolder, before the wipe that starts a mount.
bool ClaimCacheFolder(char16_t driveLetter, std::u16string* error);

// Gives up this process's claim of its cache folder; nothing when it holds
// none.
void ReleaseCacheFolder();

// Removes everything inside the session's cache folder except the marker,
// and only when the folder carries the marker and no other process's mount
// claims it (ClaimCacheFolder); empties the read cache's
// folder beside it (fs/read/disk_cache.h) and starts that cache anew with
// the session's readCacheBytes (off when the cache folder carries no
// marker). `silent` is kept for the callers' sake; nothing is displayed
// either way.
void WipeCacheFolder(bool silent);

// Before each connection: empties the DirectoryCache, the ReadChunkCache and
// the OpenFileTable (stopping writers and closing cache handles a failed
// mount left behind), and starts the read cache on disk anew as
// WipeCacheFolder does; the cache folder is not touched. Nothing is mounted.
void ResetForConnection();

// After a successful connect's login check, before the drive is mounted:
// the check's login (`login`, may be null) joins the drive's connection pool
// instead of being ended, and the top folder is listed on it, so that the
// first look at the drive costs neither a login nor a listing. A top folder
// that cannot be listed is listed at the first look instead, as before.
void AdoptFirstLogin(HINTERNET login);

// After an ordinary unmount (DokanMain answered DOKAN_SUCCESS): what handles
// still open changed goes to the NAS first (UploadUnsentAtUnmount, without
// the table's lock); then, under tableLock, the table's kClearAll stops
// every writer, closes every cache handle and empties the table, the
// DirectoryCache, the ReadChunkCache and the connection pool, and the cache
// folder is wiped as WipeCacheFolder does. The drive no longer serves
// requests.
void ClearAfterUnmount();

}  // namespace tessory
