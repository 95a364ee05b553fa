/*
 * Turns a callback's Windows-style result into the negated errno value FUSE expects. Zero passes
 * through, a negated Windows code is mapped by a switch, and anything else becomes -EIO.
 */
#include "platform/dokan/result_translation.h"

#include <errno.h>

#include "platform/win32/error.h"

namespace tessory::drive_host {

namespace {

int ErrnoFromWindowsCode(unsigned code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

}  // namespace

int FuseResult(int callbackResult) {
  if (callbackResult == 0) return 0;
  if (callbackResult > 0) return -EIO;
  // Negating INT_MIN would overflow; it is no Windows code anyway.
  const unsigned code = 0u - static_cast<unsigned>(callbackResult);
  return -ErrnoFromWindowsCode(code);
}

}  // namespace tessory::drive_host
