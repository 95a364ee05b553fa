/*
 * Implements the Windows file calls on Linux descriptors. CreateFileW translates the path, finds
 * or makes the file through OpenOrCreate, applies Windows' rules for folders and read-only files,
 * records a share claim keyed by device and inode with AcquireShare, and registers a FileObject as
 * the returned handle. The other calls look the object up with FileOf and keep the file position
 * in the object under its mutex. ReadFile and WriteFile use pread and pwrite at that position, so
 * the descriptor's own offset is not used. Failures leave a Windows code in the thread's
 * last-error value.
 */
#include "platform/win32/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <limits>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/file_internal.h"
#include "platform/win32/text.h"

namespace tessory::win32 {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

// The old descriptor is closed before the other's is taken. Self-assignment is skipped because it
// would close the descriptor being kept.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

bool ToOsPath(LPCWSTR path, std::string* osPath) {
  // A null or empty name fails as a missing path before any conversion.
  if (path == nullptr || path[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::u16string text(path);
  for (char16_t& unit : text) {
    if (unit == u'\\') unit = u'/';
  }
  *osPath = Utf16ToUtf8(text);
  return true;
}

std::string AbsolutePath(const std::string& osPath) {
  // A relative path is joined to the working folder. If that folder cannot be read, the path is
  // returned unchanged.
  if (!osPath.empty() && osPath[0] == '/') return osPath;
  std::string folder(4096, '\0');
  if (getcwd(folder.data(), folder.size()) == nullptr) return osPath;
  folder.resize(folder.find('\0'));
  return folder + "/" + osPath;
}

bool IsReadOnlyMode(mode_t mode) {
  // A file counts as read-only only when nobody has a write bit; the owner's write bit alone makes
  // it writable.
  return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

FILETIME ToFileTime(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  // FILETIME counts 100 ns ticks from 1601. The Unix epoch (0 s, 0 ns) gives 11,644,473,600 ×
  // 10,000,000 = 116,444,736,000,000,000 ticks, and times before 1601 are clamped to 0.
  int64_t ticks =
      (seconds + kSecondsFrom1601To1970) * 10000000 + nanoseconds / 100;
  if (ticks < 0) ticks = 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

namespace {

HANDLE Fail(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

DataAccess DataAccessOf(DWORD desired) {
  DataAccess access;
  // Only data-reading rights give read access; execute rights do not.
  access.read = (desired & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  const DWORD fullWrite = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
  access.write = (desired & (fullWrite | FILE_APPEND_DATA)) != 0;
  // Append-only means FILE_APPEND_DATA is the only write right. GENERIC_READ | FILE_APPEND_DATA
  // gives read, write and appendOnly; adding FILE_WRITE_DATA clears appendOnly.
  access.appendOnly = access.write && (desired & fullWrite) == 0;
  return access;
}

ShareClaim ClaimOf(DWORD desired, DWORD shareMode) {
  ShareClaim claim;
  // For sharing, execute rights count as reading, unlike in DataAccessOf, and DELETE or
  // GENERIC_ALL claims removal.
  claim.read = (desired & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL |
                           FILE_READ_DATA | FILE_EXECUTE)) != 0;
  claim.write = (desired & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA |
                            FILE_APPEND_DATA)) != 0;
  claim.remove = (desired & (DELETE | GENERIC_ALL)) != 0;
  claim.shareMode = shareMode;
  return claim;
}

// Opens a folder for a handle with backup semantics. Folders are opened
// read-only whatever the access; without read permission, by path only.
int OpenFolder(const std::string& osPath) {
  int fd = open(osPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) {
    // O_PATH needs no read permission on the folder itself.
    fd = open(osPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

// The result of finding or making the file a CreateFileW names.
struct Opened {
  // Invalid when the call failed; error then holds the Windows code. existed is true only when the
  // name was found rather than made.
  UniqueFd fd;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
};

Opened OpenOrCreate(const std::string& osPath, DWORD disposition,
                    const DataAccess& access, bool truncates, bool backup,
                    mode_t createMode) {
  const bool osWrite = access.write || truncates;
  int existingMode = O_PATH;  // attribute-only handles need no permission
  if (access.read && osWrite) {
    existingMode = O_RDWR;
  } else if (osWrite) {
    existingMode = O_WRONLY;
  } else if (access.read) {
    existingMode = O_RDONLY;
  }
  // A new file's creator holds it whatever its mode says.
  const int createModeFlags = existingMode == O_PATH ? O_RDONLY : existingMode;
  const bool mayCreate = disposition == CREATE_NEW ||
                         disposition == CREATE_ALWAYS ||
                         disposition == OPEN_ALWAYS;
  Opened result;
  // Another process may create or remove the name between the two tries;
  // a few rounds settle it.
  for (int round = 0; round < 8; ++round) {
    // CREATE_NEW skips the plain open: an existing file is an error for it, and O_EXCL reports
    // that.
    if (disposition != CREATE_NEW) {
      int fd = open(osPath.c_str(), existingMode | O_CLOEXEC);
      if (fd >= 0) {
        result.fd = UniqueFd(fd);
        result.existed = true;
        return result;
      }
      if (errno == EISDIR) {
        // Only a request to write gets here; folders cannot be overwritten
        // and open for writing only as handles with backup semantics.
        if (!backup || truncates) {
          result.error = ERROR_ACCESS_DENIED;
          return result;
        }
        fd = OpenFolder(osPath);
        if (fd < 0) {
          result.error = ErrorFromErrnoAtPath(errno, osPath.c_str());
          return result;
        }
        result.fd = UniqueFd(fd);
        result.existed = true;
        return result;
      }
      // ENOENT with a disposition that may create falls through to the exclusive create. Any other
      // error, or OPEN_EXISTING and TRUNCATE_EXISTING on a missing name, ends here.
      if (errno != ENOENT || !mayCreate) {
        result.error = ErrorFromErrnoAtPath(errno, osPath.c_str());
        return result;
      }
    }
    // O_EXCL fails with EEXIST if the name appeared since the first try, so a file someone else
    // made is never taken as newly created.
    int fd = open(osPath.c_str(),
                  createModeFlags | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd >= 0) {
      result.fd = UniqueFd(fd);
      return result;
    }
    if (errno != EEXIST) {
      result.error = ErrorFromErrnoAtPath(errno, osPath.c_str());
      return result;
    }
    // CREATE_NEW fails on any existing name. The other creating dispositions go round again and
    // open the file that appeared as an existing one.
    if (disposition == CREATE_NEW) {
      result.error = ERROR_FILE_EXISTS;
      return result;
    }
  }
  // Eight rounds in which the name keeps appearing and vanishing end as a sharing violation.
  result.error = ERROR_SHARING_VIOLATION;
  return result;
}

// The object behind a file handle, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  auto file = LookupHandleOf<FileObject>(handle);
  if (file == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace
}  // namespace tessory::win32

using tessory::win32::FailWith;
using tessory::win32::FileObject;
using tessory::win32::FileOf;

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, void*,
                   DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE) {
  using namespace tessory::win32;
  // Only dispositions from CREATE_NEW to TRUNCATE_EXISTING are accepted; the security attributes
  // and the template handle are ignored.
  if (creationDisposition < CREATE_NEW ||
      creationDisposition > TRUNCATE_EXISTING) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return INVALID_HANDLE_VALUE;

  const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE);
  const bool backup = (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS);
  // Windows opens a delete-on-close handle with DELETE access.
  if (deleteOnClose) desiredAccess |= DELETE;
  const DataAccess access = DataAccessOf(desiredAccess);
  if (creationDisposition == TRUNCATE_EXISTING && !access.write) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // CREATE_ALWAYS also truncates, but only acts when the file already existed, since a new file is
  // empty anyway.
  const bool truncates = creationDisposition == TRUNCATE_EXISTING ||
                         creationDisposition == CREATE_ALWAYS;
  // Every file the program makes (the cache folder's copies, the kept
  // uploads) holds the user's data: for the user alone, whatever the umask
  // and wherever the folder is.
  const mode_t createMode =
      (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;

  Opened opened = OpenOrCreate(osPath, creationDisposition, access, truncates,
                               backup, createMode);
  if (!opened.fd.valid()) return Fail(opened.error);

  struct stat info;
  if (fstat(opened.fd.get(), &info) != 0) return Fail(ErrorFromErrno(errno));
  const bool folder = S_ISDIR(info.st_mode);
  if (folder) {
    // Without backup semantics Windows refuses folders; a folder cannot be
    // truncated.
    if (!backup || (opened.existed && truncates)) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  } else if (opened.existed && IsReadOnlyMode(info.st_mode) &&
             (access.write || truncates || deleteOnClose)) {
    // The read-only attribute binds everyone, root included.
    return Fail(ERROR_ACCESS_DENIED);
  }

  // Device and inode identify the file whatever path reached it, so two paths to one file meet in
  // one share claim.
  const FileIdentity identity{info.st_dev, info.st_ino};
  const ShareClaim claim = ClaimOf(desiredAccess, shareMode);
  // Delete-on-close records an absolute path, so the name still points at the file if the working
  // folder changes before the handle closes.
  if (!AcquireShare(identity, claim,
                    deleteOnClose ? AbsolutePath(osPath) : std::string(),
                    folder)) {
    return Fail(ERROR_SHARING_VIOLATION);
  }
  // From here the share record is released with the object.
  auto file = std::make_shared<FileObject>(std::move(opened.fd), identity,
                                           folder, access, claim);
  // Truncation comes after the share claim, so a file that another handle refuses to share is left
  // intact. An already empty file is not truncated.
  if (opened.existed && truncates && !folder && info.st_size != 0 &&
      ftruncate(file->fd(), 0) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  const bool reportsExisting =
      opened.existed && (creationDisposition == CREATE_ALWAYS ||
                         creationDisposition == OPEN_ALWAYS);
  // On success, ERROR_ALREADY_EXISTS reports that CREATE_ALWAYS or OPEN_ALWAYS found the file; any
  // other success clears the value.
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::move(file));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
              void* overlapped) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (read != nullptr) *read = 0;
  if (buffer == nullptr && toRead > 0) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (object->folder()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!object->access().read) return FailWith(ERROR_ACCESS_DENIED);

  // The mutex keeps position consistent between threads that share the handle.
  std::lock_guard<std::mutex> lock(object->mutex);
  if (overlapped != nullptr) {
    // A read at a place of its own; the pointer is left after it, as on a
    // handle opened for synchronous use.
    const auto* at = static_cast<const OVERLAPPED*>(overlapped);
    object->position =
        static_cast<int64_t>((uint64_t{at->OffsetHigh} << 32) | at->Offset);
  }
  auto* bytes = static_cast<char*>(buffer);
  DWORD total = 0;
  // pread may return fewer bytes than asked, so the loop runs until the request is met, end of
  // file is reached or an error occurs. At position 100, asking 50 bytes of a 120-byte file reads
  // 20, then gets 0, and returns TRUE with 20 bytes and position 120.
  while (total < toRead) {
    ssize_t got = pread(object->fd(), bytes + total, toRead - total,
                        object->position + total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // On failure the position still moves past the bytes already read, and *read reports them.
      object->position += total;
      if (read != nullptr) *read = total;
      return FailWith(ErrorFromErrno(errno));
    }
    if (got == 0) break;  // end of file: success with fewer bytes
    total += static_cast<DWORD>(got);
  }
  object->position += total;
  if (read != nullptr) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               void* overlapped) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (written != nullptr) *written = 0;
  if (overlapped != nullptr || (buffer == nullptr && toWrite > 0)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (object->folder()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!object->access().write) return FailWith(ERROR_ACCESS_DENIED);

  std::lock_guard<std::mutex> lock(object->mutex);
  // An append-only handle moves its position to the current end before every write, so data that
  // other handles wrote meanwhile is not overwritten.
  if (object->access().appendOnly) {
    struct stat info;
    if (fstat(object->fd(), &info) != 0) return FailWith(ErrorFromErrno(errno));
    object->position = info.st_size;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < toWrite) {
    ssize_t put = pwrite(object->fd(), bytes + total, toWrite - total,
                         object->position + total);
    if (put < 0 && errno == EINTR) continue;
    // pwrite returning 0 is treated as a full disk, so the loop cannot spin.
    if (put <= 0) {
      int err = put < 0 ? errno : ENOSPC;
      object->position += total;
      if (written != nullptr) *written = total;
      return FailWith(ErrorFromErrno(err));
    }
    total += static_cast<DWORD>(put);
  }
  object->position += total;
  if (written != nullptr) *written = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                      LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(object->mutex);
  int64_t base;
  switch (moveMethod) {
    case FILE_BEGIN:
      base = 0;
      break;
    case FILE_CURRENT:
      base = object->position;
      break;
    case FILE_END: {
      struct stat info;
      if (fstat(object->fd(), &info) != 0) {
        return FailWith(ErrorFromErrno(errno));
      }
      base = info.st_size;
      break;
    }
    default:
      return FailWith(ERROR_INVALID_PARAMETER);
  }
  int64_t target;
  // The sum is checked for 64-bit overflow before its sign. Seeking -1500 from the end of a
  // 1000-byte file gives -500 and ERROR_NEGATIVE_SEEK, while positions past the end are allowed.
  if (__builtin_add_overflow(base, distance.QuadPart, &target)) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK);
  object->position = target;
  if (newPosition != nullptr) newPosition->QuadPart = target;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (object->folder()) return FailWith(ERROR_INVALID_FUNCTION);
  if (!object->access().write) return FailWith(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> lock(object->mutex);
  // ftruncate shortens or lengthens the file to the position, so a seek past the end followed by
  // this call extends the file with zeros.
  if (ftruncate(object->fd(), object->position) != 0) {
    return FailWith(ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (size == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (fstat(object->fd(), &info) != 0) return FailWith(ErrorFromErrno(errno));
  size->QuadPart = object->folder() ? 0 : info.st_size;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file,
                                BY_HANDLE_FILE_INFORMATION* information) {
  using namespace tessory::win32;
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (information == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  struct statx info;
  // statx with an empty path and AT_EMPTY_PATH describes the open descriptor itself, including an
  // O_PATH descriptor of a folder.
  if (statx(object->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME,
            &info) != 0) {
    return FailWith(ErrorFromErrno(errno));
  }
  const bool folder = S_ISDIR(info.stx_mode);
  information->dwFileAttributes =
      folder ? FILE_ATTRIBUTE_DIRECTORY
             : (IsReadOnlyMode(info.stx_mode) ? FILE_ATTRIBUTE_READONLY
                                              : FILE_ATTRIBUTE_ARCHIVE);
  auto time = [](const struct statx_timestamp& t) {
    return ToFileTime(t.tv_sec, t.tv_nsec);
  };
  // Linux has a birth time on most local file systems; where it has none,
  // the older of the change and write times stands in for it.
  struct statx_timestamp born = info.stx_mtime;
  if (info.stx_mask & STATX_BTIME) {
    born = info.stx_btime;
  } else if (info.stx_ctime.tv_sec < born.tv_sec ||
             (info.stx_ctime.tv_sec == born.tv_sec &&
              info.stx_ctime.tv_nsec < born.tv_nsec)) {
    born = info.stx_ctime;
  }
  information->ftCreationTime = time(born);
  information->ftLastAccessTime = time(info.stx_atime);
  information->ftLastWriteTime = time(info.stx_mtime);
  const uint64_t device = makedev(info.stx_dev_major, info.stx_dev_minor);
  // The device number, cut to 32 bits, stands as the volume serial. Together with the inode split
  // into the two index halves, it identifies the file as FileIdentity does.
  information->dwVolumeSerialNumber = static_cast<DWORD>(device);
  const uint64_t size = folder ? 0 : info.stx_size;
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = info.stx_nlink;
  information->nFileIndexHigh = static_cast<DWORD>(info.stx_ino >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.stx_ino);
  return TRUE;
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD /*reserved*/,
                DWORD /*bytesLow*/, DWORD /*bytesHigh*/, void* /*overlapped*/) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  // flock locks the whole file whatever byte range is given. The lock lasts until UnlockFileEx or
  // until the descriptor is closed.
  int operation = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? LOCK_EX : LOCK_SH;
  if ((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0) operation |= LOCK_NB;
  while (flock(object->fd(), operation) != 0) {
    if (errno == EINTR) continue;
    // EWOULDBLOCK comes only with LOCK_NB, that is LOCKFILE_FAIL_IMMEDIATELY, and is reported as a
    // lock held elsewhere.
    return FailWith(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION
                                         : ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL UnlockFileEx(HANDLE file, DWORD /*reserved*/, DWORD /*bytesLow*/,
                  DWORD /*bytesHigh*/, void* /*overlapped*/) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  if (flock(object->fd(), LOCK_UN) != 0) {
    return FailWith(ErrorFromErrno(errno));
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = FileOf(file);
  if (object == nullptr) return FALSE;
  // A folder opened for reading (with backup semantics) flushes its
  // entries: the names made, renamed and removed in it survive a power cut.
  if (!object->access().write && !object->folder()) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  if (fsync(object->fd()) != 0) return FailWith(ErrorFromErrno(errno));
  return TRUE;
}
