// Opening: OpenExisting and CreateNew register a handle on the cache copy;
// ForgetHandle undoes a registration.
#include "fs/session/paths.h"
#include "fs/session/process_checks.h"
#include "fs/table/internal.h"
#include "fs/table/open_file_table.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory::table {
namespace {

constexpr DWORD kWriteAccess =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;

HANDLE OpenCacheCopy(const std::u16string& cachePath,
                     const TableRequest& request, DWORD flags) {
  return CreateFileW(cachePath.c_str(), request.desiredAccess,
                     request.shareMode, nullptr, request.creationDisposition,
                     flags, nullptr);
}

// Makes sure a cache file exists, so that an open of a NAS file never
// fails for want of its (still empty) cache copy.
int EnsurePlaceholder(const std::u16string& cachePath) {
  HANDLE probe =
      CreateFileW(cachePath.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return 0;
  }
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return 0;
  HANDLE placeholder =
      CreateFileW(cachePath.c_str(), 0, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (placeholder == INVALID_HANDLE_VALUE) return LastErrorCode();
  CloseHandle(placeholder);
  return 0;
}

std::unique_ptr<HandleRecord> NewHandleRecord(HANDLE file,
                                              const TableRequest& request,
                                              bool wholeFile) {
  auto handle = std::make_unique<HandleRecord>();
  handle->localHandle = static_cast<int64_t>(reinterpret_cast<intptr_t>(file));
  handle->writable = (request.desiredAccess & kWriteAccess) != 0 ? 1 : 0;
  handle->wholeFile = wholeFile ? 1 : 0;
  if (handle->writable && request.fileInfo != nullptr) {
    handle->byExplorer = IsExplorerProcess(request.fileInfo->ProcessId);
  }
  handle->accessMask = request.desiredAccess;
  handle->writerId = Table().nextWriterId++;
  if (request.fileInfo != nullptr) {
    request.fileInfo->Context = static_cast<ULONG64>(handle->localHandle);
  }
  return handle;
}

// The open emptied the cache copy: the bytes that earlier edits of the
// path put there are gone, so those edits no longer say what reads find
// (the handles keep their own lists for their uploads, which replay them
// onto whatever the NAS holds by then).
void SupersedeEdits(OpenFileRecord& record) {
  record.editLog.clear();
  CutWrittenEnds(record, 0);
}

}  // namespace

int OpenExisting(TableRequest& request) {
  DWORD flags = request.flagsAndAttributes;
  if (request.isDirectory) flags |= FILE_FLAG_BACKUP_SEMANTICS;
  OpenFileRecord* record = FindRecord(request.path);
  std::u16string cachePath;
  if (record != nullptr) {
    cachePath = record->cachePath;
  } else if (request.isDirectory) {
    cachePath = MakeCacheFolderPath(request.path);
  } else {
    cachePath = MakeCacheFilePath(request.path);
    if (int error = EnsurePlaceholder(cachePath)) return error;
  }
  HANDLE file = OpenCacheCopy(cachePath, request, flags);
  if (file == INVALID_HANDLE_VALUE) return LastErrorCode();

  const DWORD disposition = request.creationDisposition;
  const bool replaces =
      disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  auto handle = NewHandleRecord(file, request, replaces);
  // Emptying an existing file is itself a change that must reach the NAS,
  // even when nothing is written afterwards.
  if (replaces && handle->writable && !request.isDirectory) {
    handle->modified = 1;
  }
  if (record == nullptr) {
    record = &Table().records[request.path];
    record->cachePath = cachePath;
    record->isDirectory = request.isDirectory ? 1 : 0;
  }
  if (replaces && handle->writable && !request.isDirectory) {
    SupersedeEdits(*record);
  }
  record->handles.push_back(std::move(handle));
  return 0;
}

int CreateNew(TableRequest& request) {
  std::u16string cachePath = MakeCacheFilePath(request.path);
  HANDLE file = OpenCacheCopy(cachePath, request, request.flagsAndAttributes);
  if (file == INVALID_HANDLE_VALUE) return LastErrorCode();

  const DWORD disposition = request.creationDisposition;
  auto handle = NewHandleRecord(file, request,
                                disposition == CREATE_NEW ||
                                    disposition == CREATE_ALWAYS ||
                                    disposition == OPEN_ALWAYS);
  // A record already here (a name gone from the NAS listing while handles
  // were open on it) keeps those handles: they still upload at release.
  OpenFileRecord& record = Table().records[request.path];
  record.cachePath = cachePath;
  record.isDirectory = 0;
  if (handle->wholeFile && handle->writable) SupersedeEdits(record);
  record.handles.push_back(std::move(handle));
  return 0;
}

int ForgetHandle(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr) return 0;
  DropWriter(*record, handle->writerId);
  RemoveHandle(*record, handle);
  return 0;
}

}  // namespace tessory::table
