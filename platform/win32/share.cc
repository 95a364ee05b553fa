#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/win32/share_internal.h"

namespace tessory::win32 {
namespace {

// The handles open on one file.
struct OpenFile {
  int handles = 0;  // every handle, attribute-only ones too
  // Counts over the handles that take part in share checks.
  int claims = 0;
  int readers = 0, writers = 0, removers = 0;
  int sharingRead = 0, sharingWrite = 0, sharingRemove = 0;
  std::string deletePath;  // removal at the last close, when not empty
  bool folder = false;
};

struct ShareTable {
  // Guards `files`. A leaf lock, except that a removal at the last close is
  // made under it, so that no open of the same file slips in between.
  std::mutex mutex;
  std::map<FileIdentity, OpenFile> files;
};

ShareTable& Table() {
  static ShareTable* table = new ShareTable;  // used until the very end
  return *table;
}

bool Shares(const ShareClaim& claim, DWORD bit) {
  return (claim.shareMode & bit) != 0;
}

void Count(OpenFile& file, const ShareClaim& claim, int step) {
  file.handles += step;
  if (!claim.TakesPart()) return;
  file.claims += step;
  file.readers += claim.read ? step : 0;
  file.writers += claim.write ? step : 0;
  file.removers += claim.remove ? step : 0;
  file.sharingRead += Shares(claim, FILE_SHARE_READ) ? step : 0;
  file.sharingWrite += Shares(claim, FILE_SHARE_WRITE) ? step : 0;
  file.sharingRemove += Shares(claim, FILE_SHARE_DELETE) ? step : 0;
}

bool Conflicts(const OpenFile& file, const ShareClaim& claim) {
  if (!claim.TakesPart()) return false;
  // The new access must be shared by every handle open...
  if (claim.read && file.sharingRead < file.claims) return true;
  if (claim.write && file.sharingWrite < file.claims) return true;
  if (claim.remove && file.sharingRemove < file.claims) return true;
  // ...and the new share mode must allow every access already granted.
  if (file.readers > 0 && !Shares(claim, FILE_SHARE_READ)) return true;
  if (file.writers > 0 && !Shares(claim, FILE_SHARE_WRITE)) return true;
  if (file.removers > 0 && !Shares(claim, FILE_SHARE_DELETE)) return true;
  return false;
}

void RemoveIfSame(const FileIdentity& identity, const std::string& path,
                  bool folder) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (info.st_dev != identity.device || info.st_ino != identity.inode) return;
  if (folder) {
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

bool AcquireShare(const FileIdentity& file, const ShareClaim& claim,
                  const std::string& deletePath, bool folder) {
  ShareTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  OpenFile& open = table.files[file];
  if (Conflicts(open, claim)) {
    if (open.handles == 0) table.files.erase(file);
    return false;
  }
  Count(open, claim, +1);
  if (!deletePath.empty()) {
    open.deletePath = deletePath;
    open.folder = folder;
  }
  return true;
}

void ReleaseShare(const FileIdentity& file, const ShareClaim& claim) {
  ShareTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.files.find(file);
  if (it == table.files.end()) return;
  Count(it->second, claim, -1);
  if (it->second.handles > 0) return;
  if (!it->second.deletePath.empty()) {
    RemoveIfSame(file, it->second.deletePath, it->second.folder);
  }
  table.files.erase(it);
}

bool ShareAllowsRemoval(const FileIdentity& file) {
  ShareTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.files.find(file);
  return it == table.files.end() ||
         it->second.sharingRemove == it->second.claims;
}

void ShareFileRenamed(const FileIdentity& file, const std::string& newPath) {
  ShareTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.files.find(file);
  if (it != table.files.end() && !it->second.deletePath.empty()) {
    it->second.deletePath = newPath;
  }
}

}  // namespace tessory::win32
