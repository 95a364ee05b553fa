// Lookups of names whose folder has not been listed since the mount: the
// folders on the way are listed first, from the top, so that a program that
// opens a path directly finds it.
#include "fs/folder_listing.h"
#include "fs/listing.h"
#include "fs/mount_session.h"
#include "fs/paths.h"

namespace tessory {
namespace {

std::u16string LastComponent(const std::u16string& path) {
  return path.substr(path.rfind(u'/') + 1);
}

// The cache's key of `folder` after every folder from the root down to it
// has been listed at least once; "" when a folder on the way is not on the
// server (as far as its parent's listing says) or cannot be listed. A folder
// listed before is not listed again, so its listing keeps deciding.
std::u16string EnsureListed(const std::u16string& folder) {
  DirectoryCache& cache = Directories();
  if (folder == u"/") {
    if (!cache.WasListed(folder)) ListFolder(folder, nullptr, nullptr, nullptr);
    return folder;
  }
  if (cache.WasListed(folder)) return folder;
  const std::u16string parent = EnsureListed(ParentOf(folder));
  if (parent.empty()) return {};
  std::u16string key;
  RemoteEntry entry =
      cache.Lookup(ChildPath(parent, LastComponent(folder)), &key);
  if (IsBlank(entry) || !IsFolder(entry)) return {};
  if (cache.WasListed(key)) return key;
  std::u16string listedAs;
  if (ListFolder(key, nullptr, nullptr, &listedAs) != 0) return {};
  return listedAs;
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
  const std::u16string folder = EnsureListed(parent);
  if (folder.empty()) return entry;
  return cache.Lookup(ChildPath(folder, LastComponent(path)), canonical);
}

}  // namespace tessory
