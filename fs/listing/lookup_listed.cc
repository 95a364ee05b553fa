// Lookups of names whose folder has not been listed since the mount: the
// folders on the way are listed first, from the top, so that a program that
// opens a path directly finds it.
#include "fs/listing/folder_listing.h"
#include "fs/listing/listing.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"

namespace tessory {
namespace {

// Lists every folder from the root down to `folder` that was not listed
// yet. False when a folder on the way is not on the server (as far as its
// parent's listing says) or cannot be listed. A folder listed before is not
// listed again, so its listing keeps deciding.
bool EnsureListed(const std::u16string& folder) {
  DirectoryCache& cache = Directories();
  if (folder == u"/") {
    if (!cache.WasListed(folder)) ListFolder(folder, nullptr, nullptr);
    return true;
  }
  if (cache.WasListed(folder)) return true;
  if (!EnsureListed(ParentOf(folder))) return false;
  RemoteEntry entry = cache.Lookup(folder, nullptr);
  if (IsBlank(entry) || !IsFolder(entry)) return false;
  return cache.WasListed(folder) || ListFolder(folder, nullptr, nullptr) == 0;
}

}  // namespace

RemoteEntry LookupListed(const std::u16string& path,
                         std::u16string* canonical) {
  DirectoryCache& cache = Directories();
  RemoteEntry entry = cache.Lookup(path, canonical);
  if (!IsBlank(entry) || path == u"/") return entry;
  if (Session().internetSession == nullptr) return entry;
  const std::u16string parent = ParentOf(path);
  if (cache.WasListed(parent)) return entry;
  if (!EnsureListed(parent)) return entry;
  return cache.Lookup(path, canonical);
}

}  // namespace tessory
