// Uploading a cache copy that holds the whole new content of a file.
#include "fs/listing/directory_cache.h"
#include "fs/table/upload_writer.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/uploads.h"

namespace tessory {
namespace {

// The largest file stored straight to its name. A small file's upload is
// mostly round trips, of which the temporary name's rename is a good part;
// a larger one's is mostly transfer, during which a cut-off link would
// leave a part of the file under its name for other clients to see.
constexpr int64_t kStraightUploadMaxBytes = 256 * 1024;

}  // namespace

int WholeFileUpload(const std::u16string& path, uint64_t writerId,
                    int64_t writtenEnd) {
  LocalHandle cache = OpenCacheCopy(path);
  if (!cache.valid()) {
    // Removed behind the drive's back: nothing of it is left to send.
    UploadKept(path, writerId);
    ReportUploadFailure(path, false);
    return -1;
  }
  int64_t held = -1;
  if (!SizeOf(cache.get(), &held) || held < writtenEnd) {
    // Cut behind the drive's back: stored under the name it would pass for
    // the whole file. What is left waits for a resend instead.
    UploadKept(path, writerId);
    ReportUploadFailure(path, KeepWhole(path, cache.get()));
    return -1;
  }
  // A small file this drive made empty, with nothing stored under its name
  // since, is stored straight to its name. A listing that has since shown
  // content there (another client's) keeps the temporary name's road.
  const bool madeEmpty = TakeMadeEmpty(path);
  const RemoteEntry listed = Directories().Lookup(path, nullptr);
  int64_t size = -1;
  // A store straight to the name that is cut off (the link, or this
  // process, ends mid-transfer) leaves a part of the file under its name:
  // its whole content is kept first, so that the next connect sends it
  // again if this upload never reports back. Where it cannot be kept, the
  // temporary name's road is taken.
  const UploadRoad road =
      madeEmpty && !IsFolder(listed) && EntrySize(listed) == 0 &&
              SizeOf(cache.get(), &size) && size <= kStraightUploadMaxBytes &&
              KeepWhole(path, cache.get())
          ? UploadRoad::kStraight
          : UploadRoad::kThroughTempName;
  // An old stream of the name that is still closing could land after us.
  if (WaitForStreamsOf(path, kStopWaitMs) &&
      UploadFrom(cache.get(), path, road)) {
    size = -1;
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
