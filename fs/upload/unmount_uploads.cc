// At unmount: changes of handles that are still open (a program kept its
// file open while the drive went away) are uploaded as their close would
// have uploaded them, before the table and the cache folder are emptied.
#include <vector>

#include "fs/table/open_file_table.h"
#include "fs/table/upload_writer.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"

namespace tessory {

void UploadUnsentAtUnmount() {
  std::vector<UnsentChange> unsent;
  TableRequest request;
  request.unsentOut = &unsent;
  const uint64_t stopMark = StreamStopMark();
  CallTable(kTakeUnsent, request);
  for (const UnsentChange& change : unsent) {
    const bool streamed =
        change.ordered == 0 && TakeAcceptedStream(change.path, stopMark);
    UploadTurn turn(change.path);
    turn.Wait();
    // A failure keeps the content in the pending store and tells the user.
    RunOrderedUpload(change.path, change.ordered, change.order, streamed);
  }
}

}  // namespace tessory
