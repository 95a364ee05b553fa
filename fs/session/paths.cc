#include "fs/session/paths.h"

#include <algorithm>

#include "fs/session/mount_session.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

std::u16string WithForwardSlashes(std::u16string text) {
  for (char16_t& unit : text) {
    if (unit == u'\\') unit = u'/';
  }
  return text;
}

// Appends every non-empty component of `folders` to `path`, each with a
// leading "/", creating each folder on the way. A folder that cannot be made
// shows up as the failure of whatever is opened inside it.
void AppendAndCreate(std::u16string_view folders, std::u16string* path) {
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(u'/', start);
    if (end == std::u16string_view::npos) end = folders.size();
    if (end > start) {
      path->push_back(u'/');
      path->append(folders.substr(start, end - start));
      CreateDirectoryW(path->c_str(), nullptr);
    }
    start = end + 1;
  }
}

bool HasEscapedBytes(std::u16string_view text) {
  for (char16_t unit : text) {
    if (unit >= 0xDC80 && unit <= 0xDCFF) return true;
  }
  return false;
}

// Bytes that are not UTF-8 but are text in the NAS's character set (a CP949
// name typed on an EUC-KR share) name the file that the listing shows under
// that text: both reach the NAS as the same bytes. Without this the name a
// program created would not be found again once its folder is re-listed.
std::u16string AsTheNasListsIt(std::u16string path) {
  if (Session().listingUsesUtf8 == 1 || !HasEscapedBytes(path)) return path;
  bool exact = true;
  const std::string bytes = Utf16ToAnsi(path, &exact);
  return exact ? AnsiToUtf16(bytes) : path;
}

}  // namespace

std::u16string ToRemotePath(LPCWSTR fileName) {
  if (fileName == nullptr || fileName[0] == 0) return u"/";
  return AsTheNasListsIt(WithForwardSlashes(fileName));
}

std::u16string ParentOf(std::u16string_view remotePath) {
  size_t slash = remotePath.rfind(u'/');
  if (slash == std::u16string_view::npos || slash == 0) return u"/";
  return std::u16string(remotePath.substr(0, slash));
}

std::u16string ChildPath(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (path.empty() || path.back() != u'/') path.push_back(u'/');
  path.append(name);
  return path;
}

bool IsWithin(std::u16string_view path, std::u16string_view folder) {
  if (folder == u"/") return true;
  return path.starts_with(folder) &&
         (path.size() == folder.size() || path[folder.size()] == u'/');
}

std::u16string CachePathOf(std::u16string_view remotePath) {
  if (remotePath == u"/") return Session().cacheFolder;
  return WithForwardSlashes(Session().cacheFolder + std::u16string(remotePath));
}

std::u16string MakeCacheFilePath(std::u16string_view remotePath) {
  std::u16string remote = WithForwardSlashes(std::u16string(remotePath));
  std::u16string path = WithForwardSlashes(Session().cacheFolder);
  size_t slash = remote.rfind(u'/');
  std::u16string_view name = remote;
  if (slash != std::u16string::npos) {
    AppendAndCreate(name.substr(0, slash), &path);
    name.remove_prefix(slash + 1);
  }
  path.push_back(u'/');
  path.append(name);
  return path;
}

std::u16string MakeCacheFolderPath(std::u16string_view remotePath) {
  std::u16string remote = WithForwardSlashes(std::u16string(remotePath));
  std::u16string path = WithForwardSlashes(Session().cacheFolder);
  AppendAndCreate(remote, &path);
  return path;
}

std::u16string LowerExtension(std::u16string_view path) {
  size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return u"";
  return AsciiLower(path.substr(dot + 1));
}

std::u16string PendingFolder() {
  char16_t base[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                       base) != S_OK) {
    return u"";
  }
  std::u16string folder(Terminated(base, MAX_PATH));
  std::replace(folder.begin(), folder.end(), u'\\', u'/');
  folder += u"/Tessory_Pending";
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

}  // namespace tessory
