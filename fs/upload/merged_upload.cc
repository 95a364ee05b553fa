// Uploading a file changed in place: the NAS copy with the handle's edits
// replayed on it.
#include "fs/session/mount_session.h"
#include "fs/table/upload_writer.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/uploads.h"

namespace tessory {

int MergedUpload(const CleanupOrder& order, const std::u16string& path) {
  LocalHandle cache = OpenCacheCopy(path);
  if (!cache.valid()) return -1;

  PendingEntry kept;
  if (FindPending(path, &kept)) {
    // The NAS does not have the kept content yet: the edits go over it, and
    // the whole is sent from the store.
    UploadKept(path, order.writerId);
    if (!KeepEdits(path, cache.get(), order.edits)) {
      ReportUploadFailure(path, false);
      return -1;
    }
    cache.Close();
    return SendKept(path);
  }

  LocalHandle merged = OpenScratchFile(Session().cacheFolder);
  const bool mergedHere = merged.valid() &&
                          WaitForStreamsOf(path, kStopWaitMs) &&
                          DownloadInto(path, merged.get()) &&
                          ReplayEdits(order.edits, cache.get(), merged.get());
  if (!mergedHere) {
    // The NAS copy is untouched: keep the edits and their bytes, and merge
    // when the NAS can be reached again.
    UploadKept(path, order.writerId);
    ReportUploadFailure(path, KeepEdits(path, cache.get(), order.edits));
    return -1;
  }
  if (!UploadFrom(merged.get(), path)) {
    UploadKept(path, order.writerId);
    ReportUploadFailure(path, KeepWhole(path, merged.get()));
    return -1;
  }
  int64_t size = -1;
  SizeOf(merged.get(), &size);
  cache.Close();
  merged.Close();
  UploadReachedNas(path, order.writerId, size);
  return 0;
}

}  // namespace tessory
