// Opening and closing handles on the drive: every successful open leaves the
// handle of the name's cache copy in the request's Context.
#include <chrono>
#include <cstdint>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/image_extensions.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/session/process_checks.h"
#include "fs/table/open_file_table.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/background_queue.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory {
namespace {

HANDLE ContextHandle(const DOKAN_FILE_INFO* info) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context));
}

void SetContext(DOKAN_FILE_INFO* info, HANDLE handle) {
  // Sign-extended, so INVALID_HANDLE_VALUE-like values stay recognisable.
  info->Context = static_cast<ULONG64>(reinterpret_cast<intptr_t>(handle));
}

int OpenRoot(DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
             DWORD flagsAndAttributes, PDOKAN_FILE_INFO info) {
  HANDLE handle =
      CreateFileW(Session().cacheFolder.c_str(), desiredAccess, shareMode,
                  nullptr, creationDisposition,
                  flagsAndAttributes | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return -static_cast<int>(GetLastError());
  }
  SetContext(info, handle);
  return 0;
}

// A thumbnailer or a file manager asking only for the attributes of an
// image: refused, so that it cannot read images over the network to draw
// thumbnails of them.
bool IsRefusedImageProbe(const std::u16string& path, DWORD desiredAccess,
                         const DOKAN_FILE_INFO* info) {
  return desiredAccess == FILE_READ_ATTRIBUTES && IsImagePath(path) &&
         IsImageProbeProcess(info->ProcessId);
}

// Leaves an empty file of that name on the NAS: open for writing, close.
bool CreateOnNas(const std::u16string& path) {
  PooledConnection connection;
  InternetHandle file;
  if (!OpenRemoteFile(path, GENERIC_WRITE, u"", &connection, &file)) {
    return false;
  }
  const bool stored = file.Close();
  if (stored) connection.Return();
  return stored;
}

// A new name that the NAS does not know yet: the cache copy is made and the
// handle registered first, then the empty file is made on the NAS. When the
// NAS part fails, the registration is undone so that nothing is left of a
// handle the library will never clean up.
// A name the NAS has nothing of may get no empty file at all
// (`nasSaidAbsent`: the NAS was asked just now, or `trustedFolder`'s
// listing does not show it): it reaches the NAS with its first upload,
// which the handle's close orders (MayLeaveOutEmptyFile).
int CreateNewFile(const std::u16string& path, DWORD desiredAccess,
                  DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes, PDOKAN_FILE_INFO info,
                  bool nasSaidAbsent, bool trustedFolder) {
  TableRequest request;
  request.path = path;
  request.desiredAccess = desiredAccess;
  request.shareMode = shareMode;
  request.creationDisposition = creationDisposition;
  request.flagsAndAttributes = flagsAndAttributes;
  request.fileInfo = info;
  if (int r = CallTable(kCreateNew, request); r != 0) return -r;

  int failure = 0;
  const bool leaveOut =
      MayLeaveOutEmptyFile(path, creationDisposition, desiredAccess,
                           info->ProcessId, nasSaidAbsent, trustedFolder);
  if (Session().internetSession == nullptr) {
    failure = -static_cast<int>(ERROR_FILE_NOT_FOUND);
  } else if (leaveOut) {
    // The first upload brings the name; a close with nothing written
    // stores the empty file then.
    NoteCreatedUnsent(path);
  } else if (!CreateOnNas(path)) {
    failure = -static_cast<int>(ERROR_CANNOT_MAKE);
  }
  if (failure != 0) {
    TableRequest forget;
    forget.path = path;
    forget.fileInfo = info;
    CallTable(kForgetHandle, forget);
    CloseHandle(ContextHandle(info));
    info->Context = 0;
    DeleteFileW(CachePathOf(path).c_str());
    return failure;
  }
  NoteMadeOnNas(path, /*folder=*/false);
  NoteMadeEmpty(path, info->Context);
  return 0;
}

}  // namespace

int CreateFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
               DWORD creationDisposition, DWORD flagsAndAttributes,
               PDOKAN_FILE_INFO info) {
  const std::u16string name = ToRemotePath(fileName);
  if (name == u"/") {
    return OpenRoot(desiredAccess, shareMode, creationDisposition,
                    flagsAndAttributes, info);
  }
  if (IsRefusedImageProbe(name, desiredAccess, info)) return -1;

  std::u16string path;  // the listing's spelling of the name
  bool unreachable = false;
  RemoteEntry entry = LookupListed(name, &path, &unreachable);
  // Whether the NAS said that no file of the name is there, though a folder
  // of the name may be.
  bool perhapsFolder = false;
  bool nasSaidAbsent = false;
  // A folder this drive made and listed lately holds every name the drive
  // put there, and no other client has had the time to add one: a name it
  // does not show is new, and asking the NAS would cost a round trip.
  const bool trustedFolder =
      IsBlank(entry) && HoldsTrustedListing(ParentOf(path));
  if (trustedFolder) nasSaidAbsent = true;
  if (IsBlank(entry) && !trustedFolder &&
      (creationDisposition == CREATE_NEW ||
       creationDisposition == OPEN_ALWAYS)) {
    // The folder's listing may be older than a file another client has put
    // on the NAS since; creating the name would replace that file with an
    // empty one. These two dispositions keep an existing file, so the NAS
    // is asked about the name first. Only where it has something of the
    // name (or cannot say) is the folder listed again, to learn the entry.
    const NasName onNas = AskNasAbout(path);
    perhapsFolder = onNas == NasName::kNoFile;
    // Where the server cannot tell a folder from nothing (SIZE), the
    // listing just read, which shows no folder of the name, tells.
    nasSaidAbsent = onNas == NasName::kAbsent || onNas == NasName::kNoFile;
    if (onNas == NasName::kPresent || onNas == NasName::kUnknown) {
      RefreshParentDirectory(path);
      entry = Directories().Lookup(name, &path);
      // Something the listing does not show is still not replaced.
      if (IsBlank(entry) && onNas == NasName::kPresent) {
        return -static_cast<int>(ERROR_FILE_EXISTS);
      }
    }
  }
  if (IsBlank(entry)) {
    switch (creationDisposition) {
      case CREATE_NEW:
      case CREATE_ALWAYS:
      case OPEN_ALWAYS: {
        const int created = CreateNewFile(
            path, desiredAccess, shareMode, creationDisposition,
            flagsAndAttributes, info, nasSaidAbsent, trustedFolder);
        if (created == 0 || !perhapsFolder) return created;
        // The NAS refused a file where it could not tell whether a folder
        // of the name is there: the listing tells.
        RefreshParentDirectory(path);
        entry = Directories().Lookup(name, &path);
        if (IsBlank(entry)) return created;
        break;
      }
      default:
        // A NAS that could not be asked has not said that the name is
        // absent: the program learns of a failure, not of a missing file.
        return unreachable ? -1 : -static_cast<int>(ERROR_FILE_NOT_FOUND);
    }
  }
  if (creationDisposition == CREATE_NEW) {
    return -static_cast<int>(ERROR_FILE_EXISTS);
  }
  if (creationDisposition == TRUNCATE_EXISTING &&
      (desiredAccess & FILE_WRITE_DATA) == 0) {
    return -static_cast<int>(ERROR_INVALID_PARAMETER);
  }
  TableRequest request;
  request.path = path;
  request.desiredAccess = desiredAccess;
  request.shareMode = shareMode;
  request.creationDisposition = creationDisposition;
  request.flagsAndAttributes = flagsAndAttributes;
  request.isDirectory = IsFolder(entry);
  request.fileInfo = info;
  if (int r = CallTable(kOpenExisting, request); r != 0) return -r;
  if (creationDisposition == CREATE_ALWAYS ||
      creationDisposition == OPEN_ALWAYS) {
    return static_cast<int>(ERROR_ALREADY_EXISTS);  // an existing file
  }
  return 0;
}

int OpenDirectory(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  const std::u16string name = ToRemotePath(fileName);
  if (name == u"/") {
    return OpenRoot(0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0,
                    info);
  }
  std::u16string path;
  bool unreachable = false;
  RemoteEntry entry = LookupListed(name, &path, &unreachable);
  if (IsBlank(entry)) {
    return unreachable ? -1 : -static_cast<int>(ERROR_FILE_NOT_FOUND);
  }
  if (!IsFolder(entry)) return -static_cast<int>(ERROR_INVALID_FUNCTION);
  TableRequest request;
  request.path = path;
  request.desiredAccess = 0;
  request.shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
  request.creationDisposition = OPEN_EXISTING;
  request.flagsAndAttributes = FILE_FLAG_BACKUP_SEMANTICS;
  request.isDirectory = true;
  request.fileInfo = info;
  if (int r = CallTable(kOpenExisting, request); r != 0) return -r;
  return 0;
}

int CloseFile(LPCWSTR, PDOKAN_FILE_INFO info) {
  // The handle's record was released by Cleanup, which normally closed the
  // handle too; this closes what an abandoned open may have left.
  if (info->Context != 0) {
    CloseHandle(ContextHandle(info));
    info->Context = 0;
  }
  return 0;
}

}  // namespace tessory
