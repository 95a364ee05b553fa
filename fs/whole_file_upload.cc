// Uploading a cache copy that holds the whole new content of a file.
#include "fs/pending_uploads.h"
#include "fs/transfer_steps.h"
#include "fs/upload_writer.h"
#include "fs/uploads.h"

namespace tessory {

int WholeFileUpload(const std::u16string& path, uint64_t writerId) {
  LocalHandle cache = OpenCacheCopy(path);
  if (!cache.valid()) return -1;
  // An old stream of the name that is still closing could land after us.
  if (WaitForStreamsOf(path, kStopWaitMs) && UploadFrom(cache.get(), path)) {
    int64_t size = -1;
    SizeOf(cache.get(), &size);
    cache.Close();
    DiscardPendingOf(path);  // the new content replaces anything kept
    UploadReachedNas(path, writerId, size);
    return 0;
  }
  UploadKept(path, writerId);
  ReportUploadFailure(path, KeepWhole(path, cache.get()));
  return -1;
}

}  // namespace tessory
