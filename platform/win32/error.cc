/*
 * Keeps each thread's last-error value and turns POSIX errno values into Windows error codes.
 * ErrorFromErrno is the general table. ErrorFromErrnoAtPath refines ENOENT by checking the parent
 * folder, and InternetErrorFromErrno maps socket failures to the internet library's codes.
 */
#include "platform/win32/error.h"

#include <errno.h>
#include <sys/stat.h>

#include <string>

namespace {
// thread_local gives each thread its own value, so a failure on one thread never overwrites
// another thread's code.
thread_local DWORD lastError = ERROR_SUCCESS;
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    default:
      // Any errno not listed above, ECONNREFUSED for one, becomes ERROR_INVALID_FUNCTION.
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD ErrorFromErrnoAtPath(int err, const char* osPath) {
  if (err != ENOENT || osPath == nullptr) return ErrorFromErrno(err);
  // Trailing slashes are dropped first, so "/a/b/" gives parent "/a". A bare name's parent is ".",
  // and "/x" gives "/". The root itself is never stripped to empty.
  std::string parent(osPath);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos) {
    parent.assign(1, '.');
  } else {
    parent.resize(slash == 0 ? 1 : slash);
  }
  struct stat info;
  if (stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_PATH_NOT_FOUND;
}

DWORD InternetErrorFromErrno(int err) {
  switch (err) {
    case ECONNRESET:
      return ERROR_INTERNET_CONNECTION_RESET;
    case ETIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    default:
      // Every other errno, refused connections included, reports the connection as aborted.
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}
