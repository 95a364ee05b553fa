// Releasing a handle: what its cleanup must upload, and the end of the
// upload's claim on the edit log.
#include "fs/listing/listing.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/process_checks.h"
#include "fs/table/internal.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory::table {
namespace {

// Hands the release's upload to Cleanup and keeps the handle's edits
// counting for reads until Cleanup reports the upload done.
int OrderUpload(OpenFileRecord& record, const HandleRecord& handle,
                CleanupOrder* order) {
  if (order != nullptr) {
    order->requestedLength = handle.requestedLength;
    order->writerId = handle.writerId;
    order->writtenEnd = handle.writtenEnd;
    // Every edit that still counts, of every handle, in the order made: the
    // handle's own edits alone would be replayed after changes of other
    // handles that came later but reached the NAS first (a length set
    // before another handle cut the file would grow it again). Replaying
    // edits that are on the NAS already gives the same bytes again.
    if (!handle.wholeFile) {
      for (const LoggedEdit& entry : record.editLog) {
        if (WriterCounts(record, entry.writerId)) {
          order->edits.push_back(entry.edit);
        }
      }
    }
  }
  record.pendingUploads.push_back(
      PendingUpload{handle.writerId, handle.wholeFile});
  return handle.wholeFile ? kWholeFileReply : kMergedReply;
}

}  // namespace

int ReleaseHandle(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  if (request.lastHandleOut != nullptr) *request.lastHandleOut = true;
  if (record == nullptr) return 0;
  const bool deleteOnClose =
      request.fileInfo != nullptr && request.fileInfo->DeleteOnClose != 0;
  int result = 0;
  if (HandleRecord* handle = FindHandle(*record, request)) {
    if (request.sentAtFlushOut != nullptr) {
      *request.sentAtFlushOut = handle->sentAtFlush == 1 && !handle->modified;
    }
    const bool changed = handle->writable == 1 && handle->modified == 1 &&
                         handle->nameDeleted == 0;
    if (handle->uploadActive == 1 && handle->byExplorer == 1) {
      // The data went to the NAS while it was written. When the server did
      // not take it, the cache copy (which holds it all) goes up whole.
      bool accepted = true;
      if (handle->uploadWriter != nullptr) {
        accepted = StopUploadWriter(handle->uploadWriter);
        handle->uploadWriter = nullptr;
      }
      if (!accepted && changed && !deleteOnClose) {
        result = OrderUpload(*record, *handle, request.cleanupOut);
      }
    } else if (changed && !deleteOnClose) {
      result = OrderUpload(*record, *handle, request.cleanupOut);
    }
    if (result == 0) DropWriter(*record, handle->writerId);
    if (changed) {
      ReadChunks().Remove(request.path);
      // An upload that follows (76, 77) tells the listing the new size
      // itself; listing the folder now would only cost a login and show the
      // NAS's old state.
      if (result == 0) RefreshParentDirectory(request.path);
    }
    RemoveHandle(*record, handle);
  }
  if (request.lastHandleOut != nullptr) {
    *request.lastHandleOut = record->handles.empty();
  }
  return result;
}

namespace {

// The release's decision for a handle that stays open: its changes so far
// go to the upload that is ordered (or are on the NAS already, streamed),
// and it goes on as a new writer whose edits apply to the file as uploaded.
int OrderAndRenew(const std::u16string& path, OpenFileRecord& record,
                  HandleRecord& handle, CleanupOrder* order) {
  const bool changed =
      handle.writable == 1 && handle.modified == 1 && handle.nameDeleted == 0;
  const bool streamed = handle.uploadActive == 1 && handle.byExplorer == 1;
  if (!changed && !streamed) return 0;
  int result = 0;
  if (streamed) {
    bool accepted = true;
    if (handle.uploadWriter != nullptr) {
      accepted = StopUploadWriter(handle.uploadWriter);
      handle.uploadWriter = nullptr;
    }
    handle.uploadActive = 0;
    if (!accepted && changed) result = OrderUpload(record, handle, order);
  } else {
    result = OrderUpload(record, handle, order);
  }
  if (result == 0) DropWriter(record, handle.writerId);
  ReadChunks().Remove(path);
  handle.writerId = Table().nextWriterId++;
  handle.edits.clear();
  handle.requestedLength = -1;
  handle.modified = 0;
  handle.wholeFile = 0;
  handle.streamEnded = 1;
  handle.sentAtFlush = 1;
  return result;
}

}  // namespace

int FlushHandle(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr || record->isDirectory) return 0;
  return OrderAndRenew(request.path, *record, *handle, request.cleanupOut);
}

int TakeUnsent(TableRequest& request) {
  for (auto& [path, record] : Table().records) {
    if (record.isDirectory) continue;
    for (auto& handle : record.handles) {
      const bool streamed =
          handle->uploadActive == 1 && handle->byExplorer == 1;
      UnsentChange change;
      change.path = path;
      change.ordered = OrderAndRenew(path, record, *handle, &change.order);
      if ((change.ordered != 0 || streamed) && request.unsentOut != nullptr) {
        request.unsentOut->push_back(std::move(change));
      }
    }
  }
  return 0;
}

int UploadDone(TableRequest& request) {
  if (OpenFileRecord* record = FindRecord(request.path)) {
    WriterUploaded(*record, request.writerId);
  }
  return 0;
}

}  // namespace tessory::table
