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
  // Numbered apart from 0..9; any other number does nothing and answers 0.
  kLocalView = 100,     // what reads must take from the cache copy
  kForgetHandle = 101,  // undo a registration whose open failed later
  kUploadDone = 102,    // a released handle's upload reached the NAS
  kEndStreaming = 103,  // a streamed write failed: go whole-file at cleanup
  kFlushHandle = 104,   // upload a handle's changes now; the handle stays
  kTakeUnsent = 105,    // at unmount: the changes of every handle still open
};

// Numbered replies besides 0 and positive Windows error codes.
constexpr int kWholeFileReply = 76;
constexpr int kMergedReply = 77;
constexpr int kRemoteTreeReply = -128;
constexpr int kBackwardReadReply = 102;
// kQueryLocalAuthority: the handle's name was deleted while it stayed open;
// the handle's own cache handle is all of its file.
constexpr int kDeletedNameReply = 103;

// One change of a file's content made through a handle, in the order made:
// a write of `length` bytes at `offset`, or a new end of file at `offset`.
// Replaying the edits in order on the NAS copy, each write taking its bytes
// from the cache copy, gives the file as the handle left it. A write that
// continues the handle's previous write (offset = its end) is kept as one
// longer write while the length fits in 32 bits. A new end of 0 is an edit
// like any other.
struct Edit {
  enum Kind : int { kWrite = 0, kSetLength = 1 };
  Kind kind = kWrite;
  int64_t offset = 0;
  uint32_t length = 0;  // kWrite only

  bool operator==(const Edit&) const = default;
};

// Lives from a successful OpenExisting/CreateNew to ReleaseHandle,
// RenameLocal, ForgetHandle or ClearAll; owned by its OpenFileRecord.
struct HandleRecord {
  int64_t localHandle = 0;  // equals the request's Context
  // DesiredAccess had FILE_WRITE_DATA, FILE_APPEND_DATA, GENERIC_WRITE or
  // GENERIC_ALL (the generic rights as the system maps them).
  int32_t writable = 0;
  // Something must reach the NAS at release: set by a successful write or
  // SetLength, and at once by an open that emptied an existing file
  // (CREATE_ALWAYS, TRUNCATE_EXISTING) for writing; cleared by a failed
  // local write.
  int32_t modified = 0;
  int32_t wholeFile = 0;  // the open replaced the content
  // Writes (only while wholeFile is 0) and length changes, in order.
  std::vector<Edit> edits;
  int64_t requestedLength = -1;  // the last length set, -1 for none
  int32_t uploadActive = 0;
  UploadWriter* uploadWriter = nullptr;
  int32_t byExplorer = 0;
  uint32_t accessMask = 0;
  int32_t backwardReadMode = 0;
  uint32_t backwardReadCount = 0;
  uint64_t lastReadOffset = 0;
  // Unique for the life of the process; names this handle's entries in the
  // record's edit log after the handle is gone (see kUploadDone).
  uint64_t writerId = 0;
  // Streaming: the offset the next streamed write must have; a write
  // anywhere else ends streaming for good (streamEnded).
  int64_t nextStreamOffset = 0;
  int32_t streamEnded = 0;
  // A flush ordered the upload of everything this handle changed, and it
  // has changed nothing since: its release has nothing to add, not even a
  // retry of what that upload may have had to keep.
  int32_t sentAtFlush = 0;
  // The name was deleted while this handle stayed open (a program's
  // temporary file): the handle goes on working on its own cache handle
  // until it closes, as on every Linux file system, and nothing it changed
  // is uploaded.
  int32_t nameDeleted = 0;
  // The end of file that this handle's writes and length changes reached,
  // lowered when another handle or an emptying open cuts the file. A
  // whole-file upload whose cache copy is shorter than this lost bytes
  // behind the drive's back (another process cut the cache file).
  int64_t writtenEnd = 0;
};

// An edit of the record's log, with the handle that made it.
struct LoggedEdit {
  uint64_t writerId = 0;
  Edit edit;
};

// A released handle whose upload Cleanup has not yet reported done.
struct PendingUpload {
  uint64_t writerId = 0;
  int32_t wholeFile = 0;
};

struct OpenFileRecord {
  std::u16string cachePath;  // fixed when the record is made
  int32_t isDirectory = 0;
  std::vector<std::unique_ptr<HandleRecord>> handles;  // in order of opening
  // Every edit of every handle of the path, in time order. An entry counts
  // for kLocalView while its handle is open, writable and modified, or is
  // released and listed in pendingUploads, or its upload has reached the
  // NAS while an earlier entry still counts (the NAS then has it, but not
  // what came before it: replaying it after those keeps their order);
  // entries of a handle released without an upload, renamed away or
  // forgotten are dropped at once, and uploaded ones as soon as nothing
  // before them counts.
  std::vector<LoggedEdit> editLog;
  std::vector<PendingUpload> pendingUploads;
  std::vector<uint64_t> uploadedWriters;  // uploaded, entries still logged
};

// A copy of a HandleRecord's fields, filled by every WriteData that
// answers 0 on a known, writable handle.
//
// Streaming (a writable, wholeFile handle of the file manager): the first
// write, at offset 0, starts an UploadWriter (StartUploadWriter, under
// tableLock); every write is ALSO written to the cache copy at its offset,
// so the cache copy always holds the whole content. `streaming` = 1 tells
// the WriteFile callback to hand this write's bytes to `uploadWriter`
// (outside the lock); *bytesDone then holds the local count. A write whose
// offset is not the end of the previous one (or a short local write) stops
// the writer and ends streaming for that handle for good: the data stays in
// the cache copy, `modified` is set and ReleaseHandle answers 76 so the whole
// copy is uploaded at cleanup. A write of 0 bytes succeeds at once
// (*bytesDone 0, nothing streamed). Callers test `streaming`, never
// uploadActive/byExplorer.
struct HandleSnapshot {
  int64_t localHandle = 0;
  int32_t writable = 0;
  int32_t modified = 0;
  int32_t wholeFile = 0;
  int64_t requestedLength = -1;
  int32_t uploadActive = 0;
  UploadWriter* uploadWriter = nullptr;
  int32_t byExplorer = 0;
  int32_t streaming = 0;  // hand this write to uploadWriter
};

// What Cleanup must upload: the edits to replay on the NAS copy in order (a
// merged upload: every edit of the path that counts for reads, of this
// handle and of others) and the handle's last requested length. Cleanup reports
// a successful upload with kUploadDone and `writerId`, so that reads stop
// taking the written ranges from the cache copy.
struct CleanupOrder {
  std::vector<Edit> edits;
  int64_t requestedLength = -1;
  uint64_t writerId = 0;
  // The handle's writtenEnd: a whole-file upload from a cache copy shorter
  // than this fails, and what the copy holds is kept instead.
  int64_t writtenEnd = 0;
};

// What a read of `path` must take from the cache copy rather than the NAS,
// given every edit that counts (see OpenFileRecord::editLog): `wholeFile`
// (the cache copy is the whole file; `length` is then -1 and the copy's size
// is the file's), else the merged, sorted byte ranges and the end of file
// the edits leave, replayed from remoteSize (-1 and no ranges: no edit
// counts, the NAS's size stands). Bytes of a local range that lie past the
// cache copy's end read as zeros.
struct LocalView {
  bool wholeFile = false;
  int64_t length = -1;
  std::vector<std::pair<int64_t, int64_t>> localRanges;  // [begin, end)
};

// A change that a handle still open at unmount never sent (kTakeUnsent).
struct UnsentChange {
  std::u16string path;
  int ordered = 0;  // kWholeFileReply, kMergedReply, or 0 for a stream
  CleanupOrder order;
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
  bool* movedOut = nullptr;  // RenameLocal: a cache copy was moved
  LocalView* viewOut = nullptr;
  uint64_t writerId = 0;  // UploadDone: the CleanupOrder's writerId
  std::vector<UnsentChange>* unsentOut = nullptr;  // TakeUnsent
  bool* sentAtFlushOut = nullptr;  // ReleaseHandle: the handle's sentAtFlush
  bool* lastHandleOut = nullptr;   // ReleaseHandle: no handle of the path left
};

// Runs one operation under tableLock and answers its result: 0, a positive
// Windows error of a failed local call, or the numbered replies above.
//
// kLocalView (path, remoteSize, viewOut): fills *viewOut; answers 0.
// kForgetHandle (path, fileInfo): removes the HandleRecord of the Context
//   and its edits; the Context is left for the caller, who closes it.
// kUploadDone (path, writerId): drops the released handle's edits from the
//   log; call it once the upload of a 76/77 release has reached the NAS.
// kEndStreaming (path, fileInfo): stops the handle's writer and ends
//   streaming as an out-of-order write would; for a streamed write that
//   failed, so that the whole cache copy is uploaded at cleanup.
// kReleaseHandle also answers 76 for a streamed handle whose writer's stop
//   reports that the server did not accept the upload.
// kFlushHandle (path, fileInfo, cleanupOut): what kReleaseHandle answers
//   and orders for the handle, but the handle stays open as if reopened: its
//   changes so far belong to the ordered upload (they count for reads until
//   kUploadDone, as a release's do), a stream is stopped, and later writes
//   are edits in place of the file as uploaded.
// kTakeUnsent (unsentOut): kFlushHandle for every handle of every record
//   that has changes, in key order; fills *unsentOut with the uploads to
//   run (and, with ordered 0, the paths whose stream was stopped: see
//   TakeAcceptedStream).
// kCreateNew keeps the handles of a record already under `path`.
// kClearAll: stops every writer, closes every cache handle and empties the
//   table, the DirectoryCache, the ReadChunkCache and the connection pool;
//   ClearAfterUnmount (fs/engine.h) runs it between the uploads of what
//   was left unsent and the wipe of the cache folder.
int CallTable(int operation, TableRequest& request);

}  // namespace tessory
