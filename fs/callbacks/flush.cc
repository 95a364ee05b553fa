// FlushFileBuffers: the program wants its writes on the NAS now. On Linux
// the drive host calls it at every close(2) (FUSE's flush, which close
// waits for) and at fsync(2), so the upload of a written file runs while
// the program waits and a failure reaches it as the error of close or
// fsync. The release that follows finds nothing left to send.
#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "platform/win32/error.h"

namespace tessory {

int FlushFileBuffers(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  if (info == nullptr || info->Context == 0 || info->IsDirectory) return 0;
  // Named as CreateFile, WriteFile and Cleanup name the same handle.
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;

  // Taken before the table decides, so that uploads of the name follow the
  // order of the flushes and releases that ordered them.
  UploadTurn turn(path);
  CleanupOrder order;
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  request.cleanupOut = &order;
  const uint64_t stopMark = StreamStopMark();
  const int ordered = CallTable(kFlushHandle, request);
  const bool streamed = TakeAcceptedStream(path, stopMark);
  if (ordered == 0 && !streamed) return 0;
  turn.Wait();
  if (RunOrderedUpload(path, ordered, order, streamed) == 0) return 0;
  // The content is kept in the pending store and the user told; the program
  // learns that its file did not reach the NAS.
  return -static_cast<int>(ERROR_WRITE_FAULT);
}

}  // namespace tessory
