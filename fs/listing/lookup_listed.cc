// Lookups of names whose folder has not been listed since the mount: the
// folders on the way are listed first, from the top, so that a program that
// opens a path directly finds it.
#include <atomic>

#include "fs/listing/folder_listing.h"
#include "fs/listing/listing.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "platform/win32/error.h"

namespace tessory {
namespace {

enum class Listed { kYes, kAbsent, kUnreachable };

// Whether the NAS may be asked about one name (MLST): false once a server
// of this connection said it cannot be, so that the listings that serve
// instead cost no extra take of a connection (a login, with reuse off).
std::atomic<bool> askOneName{true};

enum class Asked { kFound, kAbsent, kUnknown };

// The NAS's entry of `path` alone, in one command on a pooled connection
// (FtpFindNameW), stored in the cache. kUnknown when the NAS cannot be asked
// or cannot say: the folders on the way are listed instead.
Asked AskForEntry(const std::u16string& path, RemoteEntry* entry) {
  if (!askOneName.load()) return Asked::kUnknown;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return Asked::kUnknown;
  WIN32_FIND_DATAW found{};
  const bool answered = FtpFindNameW(connection.get(), path.c_str(), &found);
  const DWORD error = answered ? 0 : GetLastError();
  // A refusal leaves the connection in step; one that broke is not kept.
  connection.Return();
  if (answered) {
    *entry = Directories().Store(path, EntryFromWide(found));
    return Asked::kFound;
  }
  if (error == ERROR_FILE_NOT_FOUND) return Asked::kAbsent;
  if (error == ERROR_NOT_SUPPORTED) askOneName.store(false);
  return Asked::kUnknown;
}

// Lists every folder from the root down to `folder` that was not listed
// yet. kAbsent when a folder on the way is not on the server (as far as its
// parent's listing says), kUnreachable when one cannot be listed. A folder
// listed before is not listed again, so its listing keeps deciding.
Listed EnsureListed(const std::u16string& folder) {
  DirectoryCache& cache = Directories();
  if (folder == u"/") {
    if (cache.WasListed(folder) || ListFolder(folder, nullptr, nullptr) == 0) {
      return Listed::kYes;
    }
    return Listed::kUnreachable;
  }
  if (cache.WasListed(folder)) return Listed::kYes;
  if (const Listed above = EnsureListed(ParentOf(folder));
      above != Listed::kYes) {
    return above;
  }
  RemoteEntry entry = cache.Lookup(folder, nullptr);
  if (IsBlank(entry) || !IsFolder(entry)) return Listed::kAbsent;
  if (cache.WasListed(folder) || ListFolder(folder, nullptr, nullptr) == 0) {
    return Listed::kYes;
  }
  return Listed::kUnreachable;
}

}  // namespace

void ForgetNasLookupSupport() { askOneName.store(true); }

RemoteEntry LookupListed(const std::u16string& path, std::u16string* canonical,
                         bool* unreachable) {
  if (unreachable != nullptr) *unreachable = false;
  DirectoryCache& cache = Directories();
  RemoteEntry entry = cache.Lookup(path, canonical);
  if (!IsBlank(entry) || path == u"/") return entry;
  if (Session().internetSession == nullptr) return entry;
  const std::u16string parent = ParentOf(path);
  if (cache.WasListed(parent)) return entry;
  // One round trip for the one name where the NAS answers for it, instead
  // of a listing of every folder on the way.
  switch (AskForEntry(path, &entry)) {
    case Asked::kFound:
      return entry;
    case Asked::kAbsent:
      return RemoteEntry{};
    case Asked::kUnknown:
      break;
  }
  const Listed listed = EnsureListed(parent);
  if (listed == Listed::kUnreachable && unreachable != nullptr) {
    *unreachable = true;
  }
  if (listed != Listed::kYes) return entry;
  return cache.Lookup(path, canonical);
}

}  // namespace tessory
