// FlushFileBuffers: the program wants its writes on the NAS now. On Linux
// the drive host calls it at every close(2) (FUSE's flush, which close
// waits for) and at fsync(2), so the upload of a written file runs while
// the program waits and a failure reaches it as the error of close or
// fsync. The release that follows finds nothing left to send.
//
// With background uploads (fs/upload/background_queue.h) a close returns
// once the content is kept on the local disk, and the upload is queued;
// fsync still sends the file (and what closes of the name queued) and
// reports a failure.
#include <memory>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "platform/win32/error.h"

namespace tessory {
namespace {

// An fsync of a handle with nothing new to send: the uploads of the name
// that background closes queued are waited for, and what is still kept for
// the name is sent now. 0: the NAS has it all.
int SendQueuedFor(const std::u16string& path,
                  std::unique_ptr<UploadTurn> turn) {
  if (!BackgroundUploadsOn()) return 0;
  RunQueuedUploadsOf(path, false);
  turn->Wait();
  PendingEntry kept;
  if (!FindPending(path, &kept) || SendKept(path) == 0) return 0;
  return -static_cast<int>(ERROR_WRITE_FAULT);
}

}  // namespace

int FlushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  if (info == nullptr || info->Context == 0 || info->IsDirectory) return 0;
  // Named as CreateFile, WriteFile and Cleanup name the same handle.
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;

  // Taken before the table decides, so that uploads of the name follow the
  // order of the flushes and releases that ordered them.
  auto turn = std::make_unique<UploadTurn>(path);
  CleanupOrder order;
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  request.cleanupOut = &order;
  const uint64_t stopMark = StreamStopMark();
  const int ordered = CallTable(kFlushHandle, request);
  const bool streamed = TakeAcceptedStream(path, stopMark);
  // fsync(2) (the host marks it SynchronousIo) wants the file on the NAS
  // even where a close only wants it kept.
  const bool fsync = info->SynchronousIo != 0;
  if (ordered == 0 && !streamed) {
    // A new name that nothing was written to is still a file. In its turn:
    // an upload of the name that another handle's flush ordered before
    // lands after the empty file, never under it.
    turn->Wait();
    PutCreatedUnsentOnNas(path);
    return fsync ? SendQueuedFor(path, std::move(turn)) : 0;
  }
  NoteUploadOrdered(path);  // the upload brings the name
  if (!fsync && !streamed && QueueOrderedUpload(&turn, path, ordered, order)) {
    return 0;  // kept on the local disk; the upload follows
  }
  // Queued uploads of the name come first, sent now rather than in their
  // place in the queue.
  if (BackgroundUploadsOn()) RunQueuedUploadsOf(path, false);
  turn->Wait();
  if (RunOrderedUpload(path, ordered, order, streamed) == 0) return 0;
  // The content is kept in the pending store and the user told; the program
  // learns that its file did not reach the NAS.
  return -static_cast<int>(ERROR_WRITE_FAULT);
}

}  // namespace tessory
