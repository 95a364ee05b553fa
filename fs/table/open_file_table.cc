// The table's entry point, its lock, the lookup helpers and the small
// per-handle operations.
#include "fs/table/open_file_table.h"

#include <algorithm>

#include "fs/listing/directory_cache.h"
#include "fs/nas/connection_pool.h"
#include "fs/read/chunk_cache.h"
#include "fs/table/internal.h"
#include "fs/table/upload_writer.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory::table {

OpenFileTable& Table() {
  static OpenFileTable* table = new OpenFileTable;  // callbacks may still run
                                                    // during process exit
  return *table;
}

OpenFileRecord* FindRecord(const std::u16string& path) {
  auto it = Table().records.find(path);
  return it == Table().records.end() ? nullptr : &it->second;
}

HandleRecord* FindHandle(OpenFileRecord& record, const TableRequest& request) {
  if (request.fileInfo == nullptr) return nullptr;
  const int64_t context = static_cast<int64_t>(request.fileInfo->Context);
  for (auto& handle : record.handles) {
    if (handle->localHandle == context) return handle.get();
  }
  return nullptr;
}

HANDLE HandleOf(const HandleRecord& handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle.localHandle));
}

int LastErrorCode() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? static_cast<int>(ERROR_INVALID_FUNCTION)
                                : static_cast<int>(error);
}

void RemoveHandle(OpenFileRecord& record, const HandleRecord* handle) {
  auto& handles = record.handles;
  handles.erase(
      std::remove_if(handles.begin(), handles.end(),
                     [handle](const auto& h) { return h.get() == handle; }),
      handles.end());
}

namespace {

bool IsUploaded(const OpenFileRecord& record, uint64_t writerId) {
  return std::find(record.uploadedWriters.begin(), record.uploadedWriters.end(),
                   writerId) != record.uploadedWriters.end();
}

bool IsPending(const OpenFileRecord& record, uint64_t writerId) {
  for (const auto& handle : record.handles) {
    if (handle->writerId == writerId) {
      return handle->writable == 1 && handle->modified == 1;
    }
  }
  for (const PendingUpload& pending : record.pendingUploads) {
    if (pending.writerId == writerId) return true;
  }
  return false;
}

// Drops the entries of uploaded writers that no earlier pending entry
// needs, and forgets uploaded writers without entries.
void PruneUploaded(OpenFileRecord& record) {
  bool earlierPending = false;
  std::vector<LoggedEdit> kept;
  kept.reserve(record.editLog.size());
  for (const LoggedEdit& entry : record.editLog) {
    if (IsUploaded(record, entry.writerId)) {
      if (earlierPending) kept.push_back(entry);
      continue;
    }
    if (IsPending(record, entry.writerId)) earlierPending = true;
    kept.push_back(entry);
  }
  record.editLog.swap(kept);
  std::erase_if(record.uploadedWriters, [&record](uint64_t writerId) {
    return std::none_of(
        record.editLog.begin(), record.editLog.end(),
        [writerId](const LoggedEdit& e) { return e.writerId == writerId; });
  });
}

}  // namespace

bool WriterCounts(const OpenFileRecord& record, uint64_t writerId) {
  return IsPending(record, writerId) || IsUploaded(record, writerId);
}

void DropWriter(OpenFileRecord& record, uint64_t writerId) {
  std::erase_if(record.editLog, [writerId](const LoggedEdit& entry) {
    return entry.writerId == writerId;
  });
  std::erase_if(record.pendingUploads, [writerId](const PendingUpload& p) {
    return p.writerId == writerId;
  });
  std::erase(record.uploadedWriters, writerId);
  PruneUploaded(record);
}

void WriterUploaded(OpenFileRecord& record, uint64_t writerId) {
  std::erase_if(record.pendingUploads, [writerId](const PendingUpload& p) {
    return p.writerId == writerId;
  });
  if (!IsUploaded(record, writerId)) {
    record.uploadedWriters.push_back(writerId);
  }
  PruneUploaded(record);
}

namespace {

// Folds a write that continues the previous write into it.
bool Extends(Edit& last, const Edit& next) {
  if (last.kind != Edit::kWrite || next.kind != Edit::kWrite) return false;
  if (last.offset + static_cast<int64_t>(last.length) != next.offset) {
    return false;
  }
  if (uint64_t{last.length} + next.length > UINT32_MAX) return false;
  last.length += next.length;
  return true;
}

}  // namespace

void RecordEdit(OpenFileRecord& record, HandleRecord& handle, Edit edit) {
  if (handle.edits.empty() || !Extends(handle.edits.back(), edit)) {
    handle.edits.push_back(edit);
  }
  auto& log = record.editLog;
  if (log.empty() || log.back().writerId != handle.writerId ||
      !Extends(log.back().edit, edit)) {
    log.push_back(LoggedEdit{handle.writerId, edit});
  }
}

void EmptyTable() {
  for (auto& [path, record] : Table().records) {
    for (auto& handle : record.handles) {
      if (handle->uploadWriter != nullptr) {
        StopUploadWriter(handle->uploadWriter);
        handle->uploadWriter = nullptr;
      }
      CloseHandle(HandleOf(*handle));
    }
  }
  Table().records.clear();
}

namespace {

int QueryLocalAuthority(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  // A handle of a deleted name is all that is left of its file.
  if (handle && handle->nameDeleted == 1) return kDeletedNameReply;
  if (handle && handle->writable == 1 && handle->wholeFile == 1) return 0;
  return -1;
}

int ReadHint(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr) return 0;
  if (handle->backwardReadMode == 1) return kBackwardReadReply;
  const uint64_t offset = static_cast<uint64_t>(request.offset);
  if (handle->lastReadOffset > offset) ++handle->backwardReadCount;
  handle->lastReadOffset = offset;
  if (handle->backwardReadCount > 10) {
    handle->backwardReadMode = 1;
    return kBackwardReadReply;
  }
  return 0;
}

int ClearAll() {
  EmptyTable();
  Directories().Clear();
  ReadChunks().ClearAll();
  Connections().Empty();  // the drive is gone: so are its logins
  return 0;
}

int RunOperation(int operation, TableRequest& request) {
  switch (operation) {
    case kOpenExisting:
      return OpenExisting(request);
    case kReleaseHandle:
      return ReleaseHandle(request);
    case kDeleteLocal:
      return DeleteLocal(request);
    case kRenameLocal:
      return RenameLocal(request);
    case kCreateNew:
      return CreateNew(request);
    case kSetLength:
      return SetLength(request);
    case kQueryLocalAuthority:
      return QueryLocalAuthority(request);
    case kWriteData:
      return WriteData(request);
    case kClearAll:
      return ClearAll();
    case kReadHint:
      return ReadHint(request);
    case kLocalView:
      return ViewLocal(request);
    case kForgetHandle:
      return ForgetHandle(request);
    case kUploadDone:
      return UploadDone(request);
    case kEndStreaming:
      return EndStreaming(request);
    case kFlushHandle:
      return FlushHandle(request);
    case kTakeUnsent:
      return TakeUnsent(request);
    default:
      return 0;
  }
}

// A record with no handle, no upload under way and no edit that counts says
// nothing a fresh one would not: it goes, so that the table holds the names
// in use rather than every name opened since the mount. Its cache copy stays
// where the path puts it.
void ForgetIfIdle(const std::u16string& path) {
  auto it = Table().records.find(path);
  if (it == Table().records.end()) return;
  const OpenFileRecord& record = it->second;
  if (record.handles.empty() && record.pendingUploads.empty() &&
      record.editLog.empty() && record.uploadedWriters.empty()) {
    Table().records.erase(it);
  }
}

}  // namespace
}  // namespace tessory::table

namespace tessory {

int CallTable(int operation, TableRequest& request) {
  using namespace table;
  std::lock_guard<std::recursive_mutex> lock(Table().tableLock);
  // Records are forgotten only when the outermost operation is done: an
  // operation's remote work may come back to the table while it still holds
  // a record.
  ++Table().depth;
  const int result = RunOperation(operation, request);
  if (--Table().depth == 0) ForgetIfIdle(request.path);
  return result;
}

}  // namespace tessory
