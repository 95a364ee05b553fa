// Changing content through a handle: WriteData (local writes and the
// streaming road) and SetLength.
#include <algorithm>

#include "fs/table/internal.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "platform/win32/file.h"

namespace tessory::table {
namespace {

HandleSnapshot Snapshot(const HandleRecord& handle, bool streaming) {
  HandleSnapshot snapshot;
  snapshot.localHandle = handle.localHandle;
  snapshot.writable = handle.writable;
  snapshot.modified = handle.modified;
  snapshot.wholeFile = handle.wholeFile;
  snapshot.requestedLength = handle.requestedLength;
  snapshot.uploadActive = handle.uploadActive;
  snapshot.uploadWriter = handle.uploadWriter;
  snapshot.byExplorer = handle.byExplorer;
  snapshot.streaming = streaming ? 1 : 0;
  return snapshot;
}

// From here on the handle's data stays in the cache copy and goes up whole
// at cleanup. The writer's verdict does not matter: the NAS copy it leaves
// is overwritten by that upload.
void StopStreaming(HandleRecord& handle) {
  if (handle.uploadWriter != nullptr) StopUploadWriter(handle.uploadWriter);
  handle.uploadWriter = nullptr;
  handle.uploadActive = 0;
  handle.streamEnded = 1;
  if (handle.writable) handle.modified = 1;
}

bool WriteLocally(const HandleRecord& handle, const TableRequest& request,
                  DWORD* done) {
  LARGE_INTEGER at;
  at.QuadPart = request.offset;
  return SetFilePointerEx(HandleOf(handle), at, nullptr, FILE_BEGIN) &&
         WriteFile(HandleOf(handle), request.buffer, request.length, done,
                   nullptr);
}

}  // namespace

void CutWrittenEnds(OpenFileRecord& record, int64_t length) {
  for (auto& handle : record.handles) {
    handle->writtenEnd = std::min(handle->writtenEnd, length);
  }
}

int WriteData(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr || handle->writable != 1) return 0;

  const bool mayStream = handle->wholeFile == 1 && handle->byExplorer == 1 &&
                         handle->streamEnded == 0;
  if (mayStream && request.length == 0) {
    if (request.bytesDone != nullptr) *request.bytesDone = 0;
    if (request.snapshotOut) *request.snapshotOut = Snapshot(*handle, false);
    return 0;
  }
  if (mayStream && request.offset != handle->nextStreamOffset) {
    StopStreaming(*handle);
  } else if (mayStream && handle->uploadActive == 0) {
    // A failed start fails the write; the next write tries again.
    if (!StartUploadWriter(request.path, handle)) return -1;
  }

  DWORD done = 0;
  if (!WriteLocally(*handle, request, &done)) {
    if (handle->uploadActive == 1) StopStreaming(*handle);
    handle->modified = 0;
    return -1;
  }
  if (request.bytesDone != nullptr) *request.bytesDone = done;
  handle->modified = 1;
  handle->writtenEnd =
      std::max(handle->writtenEnd, request.offset + static_cast<int64_t>(done));
  if (handle->wholeFile == 0) {
    RecordEdit(*record, *handle, Edit{Edit::kWrite, request.offset, done});
  }
  bool streaming = false;
  if (handle->uploadActive == 1) {
    if (done == request.length) {
      handle->nextStreamOffset = request.offset + done;
      streaming = true;
    } else {
      StopStreaming(*handle);  // the stream would miss the bytes not written
    }
  }
  if (request.snapshotOut) *request.snapshotOut = Snapshot(*handle, streaming);
  return 0;
}

int EndStreaming(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle != nullptr && handle->uploadActive == 1) StopStreaming(*handle);
  return 0;
}

int SetLength(TableRequest& request) {
  OpenFileRecord* record = FindRecord(request.path);
  HandleRecord* handle = record ? FindHandle(*record, request) : nullptr;
  if (handle == nullptr) return 0;
  handle->requestedLength = request.offset;
  RecordEdit(*record, *handle, Edit{Edit::kSetLength, request.offset, 0});
  // The file manager sets the final size before it copies; the cache copy
  // then grows with the writes alone.
  if (handle->byExplorer == 0) {
    LARGE_INTEGER end;
    end.QuadPart = request.offset;
    if (!SetFilePointerEx(HandleOf(*handle), end, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(HandleOf(*handle))) {
      return LastErrorCode();
    }
    CutWrittenEnds(*record, request.offset);
    handle->writtenEnd = request.offset;
  }
  if (handle->writable) handle->modified = 1;
  return 0;
}

}  // namespace tessory::table
