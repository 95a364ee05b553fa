// Uploading a cache copy that holds the whole new content of a file.
#include "fs/directory_cache.h"
#include "fs/made_empty.h"
#include "fs/pending_uploads.h"
#include "fs/transfer_steps.h"
#include "fs/upload_writer.h"
#include "fs/uploads.h"

namespace tessory {

int WholeFileUpload(const std::u16string& path, uint64_t writerId) {
  LocalHandle cache = OpenCacheCopy(path);
  if (!cache.valid()) return -1;
  // A file this drive made empty, with nothing stored under its name since,
  // is stored straight to its name. A listing that has since shown content
  // there (another client's) keeps the temporary name's road.
  const bool madeEmpty = TakeMadeEmpty(path);
  const RemoteEntry listed = Directories().Lookup(path, nullptr);
  const UploadRoad road =
      madeEmpty && !IsFolder(listed) && EntrySize(listed) == 0
          ? UploadRoad::kStraight
          : UploadRoad::kThroughTempName;
  // An old stream of the name that is still closing could land after us.
  if (WaitForStreamsOf(path, kStopWaitMs) &&
      UploadFrom(cache.get(), path, road)) {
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
