// The drive's record of what is open: for every remote path opened since the
// mount, where its cache copy lives and one HandleRecord per open handle,
// with the facts that decide what must reach the NAS when the handle closes.
//
// Every operation runs whole under tableLock. Lock order: tableLock, then
// readCacheLock (ReadChunkCache), then the DirectoryCache's leaf lock; never
// the reverse. The operations may do remote work under tableLock (the
// streaming start, a re-listing); callers must not hold other engine locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dokan/dokan.h"
#include "platform/win32/types.h"

namespace tessory {

struct UploadWriter;

enum TableOp : int {
  kOpenExisting = 0,
  kReleaseHandle = 1,
  kDeleteLocal = 2,
  kRenameLocal = 3,
  kCreateNew = 4,
  kSetLength = 5,
  kQueryLocalAuthority = 6,
  kWriteData = 7,
  kClearAll = 8,
  kReadHint = 9,
  // Added operations (not numbered in the original table's range 0..9 so
  // that "outside 0..9 does nothing" stays true for unknown numbers).
  kLocalView = 100,      // what reads must take from the cache copy
  kForgetHandle = 101,   // undo a registration whose open failed later
};

// Numbered replies besides 0 and positive Windows error codes.
constexpr int kWholeFileReply = 76;
constexpr int kMergedReply = 77;
constexpr int kRemoteTreeReply = -128;
constexpr int kBackwardReadReply = 102;
constexpr int kCacheFileGone = 21879;

// One change of a file's content made through a handle, in the order made:
// a write of `length` bytes at `offset`, or a new end of file at `offset`.
// Replaying the edits in order on the NAS copy, each write taking its bytes
// from the cache copy, gives the file as the handle left it.
struct Edit {
  enum Kind : int { kWrite = 0, kSetLength = 1 };
  Kind kind = kWrite;
  int64_t offset = 0;
  uint32_t length = 0;  // kWrite only
};

struct HandleRecord {
  int64_t localHandle = 0;  // equals the request's Context
  int32_t writable = 0;     // DesiredAccess had FILE_WRITE_DATA
  int32_t modified = 0;
  int32_t wholeFile = 0;  // the open replaced the content
  std::vector<Edit> edits;       // writes and length changes, in order
  int64_t requestedLength = -1;  // the last length set, -1 for none
  int32_t uploadActive = 0;
  UploadWriter* uploadWriter = nullptr;
  int32_t byExplorer = 0;
  uint32_t accessMask = 0;
  int32_t backwardReadMode = 0;
  uint32_t backwardReadCount = 0;
  uint64_t lastReadOffset = 0;
};

struct OpenFileRecord {
  std::u16string cachePath;  // fixed when the record is made
  int32_t isDirectory = 0;
  std::vector<std::unique_ptr<HandleRecord>> handles;  // in order of opening
};

// A copy of a HandleRecord's fields (WriteData fills it for a streamed
// handle).
struct HandleSnapshot {
  int64_t localHandle = 0;
  int32_t writable = 0;
  int32_t modified = 0;
  int32_t wholeFile = 0;
  int64_t requestedLength = -1;
  int32_t uploadActive = 0;
  UploadWriter* uploadWriter = nullptr;
  int32_t byExplorer = 0;
};

// What Cleanup must upload: the handle's edits in order (a merged upload)
// and the last requested length.
struct CleanupOrder {
  std::vector<Edit> edits;
  int64_t requestedLength = -1;
};

// What a read of `path` must take from the cache copy rather than the NAS,
// given every edit made through the handles open on it: `wholeFile` (the
// cache copy is the whole file), else the byte ranges written and the end of
// file the edits leave (-1: the NAS's size stands).
struct LocalView {
  bool wholeFile = false;
  int64_t length = -1;
  std::vector<std::pair<int64_t, int64_t>> localRanges;  // [begin, end)
};

struct TableRequest {
  std::u16string newPath;      // RenameLocal
  uint32_t desiredAccess = 0;  // RenameLocal: the replace flag
  uint32_t shareMode = 0;
  std::u16string path;
  DOKAN_FILE_INFO* fileInfo = nullptr;
  uint32_t creationDisposition = 0;
  uint32_t flagsAndAttributes = 0;
  bool isDirectory = false;
  int64_t offset = 0;  // WriteData, ReadHint; SetLength: the new end
  uint32_t length = 0;
  uint32_t* bytesDone = nullptr;
  const void* buffer = nullptr;
  int64_t remoteSize = -1;  // LocalView: the NAS's size of the file
  HandleSnapshot* snapshotOut = nullptr;
  CleanupOrder* cleanupOut = nullptr;
  int32_t* markerOut = nullptr;
  bool* movedOut = nullptr;  // RenameLocal: a cache copy was moved
  LocalView* viewOut = nullptr;
};

// Runs one operation under tableLock and answers its result.
int CallTable(int operation, TableRequest& request);

// The requesting process is the file manager ("explorer.exe").
bool IsExplorerProcess(uint32_t processId);
// The reported Windows version is 6.x with minor >= 2 (each tested alone).
bool IsNewerWindows();

}  // namespace tessory
