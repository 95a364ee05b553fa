// Lookups of names whose folder has not been listed since the mount: the
// folders on the way are listed first, from the top, so that a program that
// opens a path directly finds it.
#include "fs/listing/folder_listing.h"
#include "fs/listing/listing.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"

namespace tessory {
namespace {

enum class Listed { kYes, kAbsent, kUnreachable };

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

RemoteEntry LookupListed(const std::u16string& path, std::u16string* canonical,
                         bool* unreachable) {
  if (unreachable != nullptr) *unreachable = false;
  DirectoryCache& cache = Directories();
  RemoteEntry entry = cache.Lookup(path, canonical);
  if (!IsBlank(entry) || path == u"/") return entry;
  if (Session().internetSession == nullptr) return entry;
  const std::u16string parent = ParentOf(path);
  if (cache.WasListed(parent)) return entry;
  const Listed listed = EnsureListed(parent);
  if (listed == Listed::kUnreachable && unreachable != nullptr) {
    *unreachable = true;
  }
  if (listed != Listed::kYes) return entry;
  return cache.Lookup(path, canonical);
}

}  // namespace tessory
