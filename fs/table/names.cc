// The cache copy follows the name: DeleteLocal and RenameLocal.
#include "fs/session/paths.h"
#include "fs/session/process_checks.h"
#include "fs/table/internal.h"
#include "fs/table/open_file_table.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory::table {

int DeleteLocal(TableRequest& request) {
  // Called after the deleting handle's release, which may have let the
  // record go: the path and the handle then tell the same.
  const OpenFileRecord* record = FindRecord(request.path);
  if (record == nullptr && request.fileInfo == nullptr) return 0;
  const std::u16string cachePath =
      record != nullptr ? record->cachePath : CachePathOf(request.path);
  bool isDirectory = false;
  if (record != nullptr) {
    isDirectory = record->isDirectory != 0;
  } else {
    const DWORD attributes = GetFileAttributesW(cachePath.c_str());
    isDirectory = request.fileInfo->IsDirectory != 0 ||
                  (attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  }
  // A file's read-only attribute (its mode without write bits) never keeps
  // it from being deleted: a name goes with its folder's permission.
  if (!isDirectory) {
    const DWORD attributes = GetFileAttributesW(cachePath.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(cachePath.c_str(),
                         attributes & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  const bool removed = isDirectory ? RemoveDirectoryW(cachePath.c_str())
                                   : DeleteFileW(cachePath.c_str());
  const int error = removed ? 0 : LastErrorCode();
  const bool newer = IsNewerWindows();
  // On newer systems a folder is deleted on the NAS as a tree whatever the
  // local removal gave, and a file whose copy is already gone is no error.
  if (newer && isDirectory) return kRemoteTreeReply;
  if (newer && error == static_cast<int>(ERROR_FILE_NOT_FOUND)) return 0;
  return error;
}

int RenameLocal(TableRequest& request) {
  if (request.movedOut != nullptr) *request.movedOut = false;
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr) return 0;
  // The handle's edits go with the moved copy; the old name keeps none.
  DropWriter(*record, handle->writerId);
  RemoveHandle(*record, handle);
  request.fileInfo->Context = 0;

  const std::u16string target = MakeCacheFilePath(request.newPath);
  const BOOL moved =
      request.desiredAccess != 0
          ? MoveFileExW(record->cachePath.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING)
          : MoveFileW(record->cachePath.c_str(), target.c_str());
  if (moved) {
    if (request.movedOut != nullptr) *request.movedOut = true;
    return 0;
  }
  return LastErrorCode();
}

}  // namespace tessory::table
