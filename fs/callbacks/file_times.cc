// SetFileTime: the modification time of a file on the NAS.
#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/upload/turns.h"
#include "fs/upload/waiting_times.h"

namespace tessory {
namespace {

// Whether an upload of `path` is running or will follow: a handle holds
// changes not yet sent, or an upload of the name holds its turn.
bool ContentOnItsWay(const std::u16string& path) {
  if (TurnHeld(path, false)) return true;
  LocalView view;
  TableRequest query;
  query.path = path;
  query.remoteSize = 0;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  return view.wholeFile || view.length >= 0 || !view.localRanges.empty();
}

}  // namespace

int SetFileTime(LPCWSTR fileName, const FILETIME* /*creationTime*/,
                const FILETIME* /*lastAccessTime*/,
                const FILETIME* lastWriteTime, PDOKAN_FILE_INFO /*info*/) {
  // The NAS keeps one time per file, the modification time; a request that
  // leaves it alone changes nothing.
  if (lastWriteTime == nullptr) return 0;
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;
  if (ContentOnItsWay(path)) {
    WaitTimeForUpload(path, *lastWriteTime);
    // Shown at once; the upload's arrival shows its own time until the
    // time is set on the NAS right after.
    Directories().SetWriteTime(path, *lastWriteTime);
    return 0;
  }
  // Failures are not reported: a server that cannot set times leaves the
  // listed time standing, and the program goes on as on such a NAS share.
  SetTimeOnNas(path, *lastWriteTime);
  return 0;
}

}  // namespace tessory
