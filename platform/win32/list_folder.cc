// Reading the names inside a folder.
#include <dirent.h>
#include <errno.h>

#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

// A null folder becomes an empty path, which opendir then fails on like any other unopenable path.
// Backslashes become slashes so Windows-style paths reach the POSIX call.
BOOL ListFolderNames(LPCWSTR folder, std::vector<std::u16string>* names) {
  std::u16string path = folder == nullptr ? u"" : folder;
  for (char16_t& unit : path) {
    if (unit == u'\\') unit = u'/';
  }
  const std::string osPath = Utf16ToUtf8(path);
  DIR* dir = opendir(osPath.c_str());
  if (dir == nullptr) {
    SetLastError(ErrorFromErrnoAtPath(errno, osPath.c_str()));
    return FALSE;
  }
  // readdir returns null both at the end and on an error, so errno is cleared before each call and
  // read after the loop to tell the two apart.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Names are appended to what `names` already holds, and any added before a read error stay
    // there.
    if (name != "." && name != "..") names->push_back(Utf8ToUtf16(name));
    errno = 0;
  }
  // Saved before closedir, which may set errno itself.
  const int err = errno;
  closedir(dir);
  if (err != 0) {
    SetLastError(ErrorFromErrno(err));
    return FALSE;
  }
  return TRUE;
}
