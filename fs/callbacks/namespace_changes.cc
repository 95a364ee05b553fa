// The drive's callbacks that change its name space or a file's length:
// folders are made and names moved on the NAS at once, deletes are approved
// here and carried out at cleanup, new lengths go to the cache copy and
// reach the NAS with the upload at cleanup.
#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/uploads.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

constexpr DWORD kListFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

// The folder the system keeps deleted files in, which is never made on the
// NAS.
bool IsRecycleBin(const std::u16string& path) {
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  return AsciiEqualsIgnoreCase(
      path, version.dwMajorVersion >= 6 ? u"/$Recycle.Bin" : u"/RECYCLER");
}

enum class Contents { kEmpty, kSomething, kUnknown };

// How young a listing of a folder stands in for a new one when its delete
// is approved: the drive host's own attribute time-out, within which a
// change by another client may go unseen anyway.
constexpr uint32_t kFreshListingMs = 1000;

// What the NAS lists inside `folder`.
Contents ListedContents(const std::u16string& folder) {
  if (Session().internetSession == nullptr) return Contents::kUnknown;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return Contents::kUnknown;
  // By its path, without entering it: a path that is not a folder under
  // exactly that spelling fails.
  WIN32_FIND_DATAW data = {};
  InternetHandle find(FtpFindFirstFileW(connection.get(), folder.c_str(), &data,
                                        kListFlags, 0));
  const DWORD firstError = find ? 0 : GetLastError();
  // The listing is read whole when it opens: the connection is free again.
  connection.Return();
  if (!find) {
    return firstError == ERROR_NO_MORE_FILES ? Contents::kEmpty
                                             : Contents::kUnknown;
  }
  do {
    const std::u16string name(Terminated(data.cFileName, MAX_PATH));
    if (name != u"." && name != u"..") return Contents::kSomething;
  } while (InternetFindNextFileW(find.get(), &data));
  return GetLastError() == ERROR_NO_MORE_FILES ? Contents::kEmpty
                                               : Contents::kUnknown;
}

}  // namespace

int CreateDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO /*info*/) {
  const std::u16string path = ToRemotePath(fileName);
  if (IsRecycleBin(path)) return -static_cast<int>(ERROR_ALREADY_EXISTS);
  if (path == u"/") return 0;
  if (Directories().Contains(path)) {
    return -static_cast<int>(ERROR_ALREADY_EXISTS);
  }
  // The folders above it first; the folder itself is removed again only
  // when it was made here.
  const std::u16string local = MakeCacheFilePath(path);
  const bool madeLocally = CreateDirectoryW(local.c_str(), nullptr) != FALSE;
  // A name too long for the cache folder could not be used through the
  // drive either: refused as too long, not made on the NAS.
  if (!madeLocally && GetLastError() == ERROR_FILENAME_EXCED_RANGE) {
    return -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
  }

  if (Session().internetSession == nullptr) return -1;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return -1;
  if (FtpCreateDirectoryW(connection.get(), path.c_str())) {
    connection.Return();
    NoteMadeOnNas(path, /*folder=*/true);
    return 0;
  }
  connection.Return();
  if (madeLocally) RemoveDirectoryW(local.c_str());
  return -1;
}

int DeleteEntry(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  // Files are approved; the removal happens at cleanup. A folder is
  // approved only when the NAS lists nothing in it, so that removing a
  // folder never takes along what its remover did not delete first (the
  // removal at cleanup walks the whole tree).
  if (info == nullptr || !info->IsDirectory) return 0;
  const std::u16string folder = ToRemotePath(fileName);
  // `rmdir` and `rm -r` have just listed the folder (the drive host lists it
  // before it removes it): a listing that young, emptied since only by the
  // drive's own deletes, is not asked for again.
  if (Directories().ListedEmptyWithin(folder, kFreshListingMs)) return 0;
  switch (ListedContents(folder)) {
    case Contents::kEmpty:
      return 0;
    case Contents::kSomething:
      return -static_cast<int>(ERROR_DIR_NOT_EMPTY);
    case Contents::kUnknown:
      return -1;
  }
  return -1;
}

int MoveFile(LPCWSTR existingFileName, LPCWSTR newFileName,
             BOOL replaceExisting, PDOKAN_FILE_INFO info) {
  const std::u16string oldPath = ToRemotePath(existingFileName);
  const std::u16string newPath = ToRemotePath(newFileName);
  // A name moved onto itself stays as it is. A change of letter case is a
  // move to another name, carried out like any other.
  if (oldPath == newPath) return 0;

  // A close of either name just before must have reached the NAS first
  // (a background upload of it is sent now).
  RunQueuedUploadsOf(oldPath, true);
  RunQueuedUploadsOf(newPath, true);
  // A name created without its empty file, whose handle is still open, is
  // put on the NAS so that it can be moved there.
  PutCreatedUnsentOnNas(oldPath);
  AwaitUploadsOf(oldPath, true);
  AwaitUploadsOf(newPath, true);
  // Whatever the rename brings under either name, it is not the empty file
  // this drive made there.
  ForgetMadeEmptyUnder(oldPath);
  ForgetMadeEmptyUnder(newPath);
  if (info->Context != 0) {
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context)));
  }
  bool moved = false;
  TableRequest request;
  request.path = oldPath;
  request.newPath = newPath;
  request.desiredAccess = replaceExisting ? 1 : 0;
  request.fileInfo = info;
  request.movedOut = &moved;
  const int local = CallTable(kRenameLocal, request);
  info->Context = 0;
  if (local != 0 && local != static_cast<int>(ERROR_ALREADY_EXISTS)) {
    return local > 0 ? -local : -1;
  }

  // Undoes the local move, and only a move that this rename made: a cache
  // copy that already lived under the new name belongs to another file.
  auto moveBack = [&] {
    if (moved) {
      MoveFileW(CachePathOf(newPath).c_str(), CachePathOf(oldPath).c_str());
    }
  };
  if (Session().internetSession == nullptr) {
    moveBack();
    return -1;
  }
  PooledConnection connection = OpenFtpConnection();
  if (!connection) {
    moveBack();
    return -1;
  }
  if (!FtpRenameFileW(connection.get(), oldPath.c_str(), newPath.c_str())) {
    connection.Return();
    moveBack();
    return local == static_cast<int>(ERROR_ALREADY_EXISTS)
               ? -static_cast<int>(ERROR_ALREADY_EXISTS)
               : -1;
  }
  connection.Return();
  // The NAS keeps an entry's size and time through a rename (rsync sets the
  // time on its temporary name, then renames): so does the cache, with
  // everything under a folder. Only a name the cache did not know, or a
  // folder it never listed, is learnt from a listing.
  DirectoryCache& cache = Directories();
  if (cache.Contains(oldPath) && cache.WasListed(ParentOf(newPath))) {
    cache.MoveTree(oldPath, newPath);
  } else {
    cache.EraseTree(oldPath);
    RefreshParentDirectory(newPath);
  }
  ReadChunks().Remove(oldPath);
  // A file replaced by the rename must not be read from its old ranges.
  ReadChunks().Remove(newPath);
  MovePendingUnder(oldPath, newPath);
  return 0;
}

int SetEndOfFile(LPCWSTR fileName, LONGLONG byteOffset, PDOKAN_FILE_INFO info) {
  if (info->Context == 0 ||
      info->Context == static_cast<ULONG64>(
                           reinterpret_cast<uintptr_t>(INVALID_HANDLE_VALUE))) {
    return -1;
  }
  TableRequest request;
  request.path = ToRemotePath(fileName);
  request.fileInfo = info;
  request.offset = byteOffset;
  const int result = CallTable(kSetLength, request);
  return result == 0 ? 0 : (result > 0 ? -result : -1);
}

int SetAllocationSize(LPCWSTR, LONGLONG, PDOKAN_FILE_INFO) { return 0; }

}  // namespace tessory
