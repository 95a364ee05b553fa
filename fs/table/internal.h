// The OpenFileTable's state and the helpers its operation files share.
// Only the table's own files (those of fs/table/) and engine.cc
// include this; everyone else goes through CallTable.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fs/table/open_file_table.h"

namespace tessory::table {

struct OpenFileTable {
  // tableLock: guards `records`, `nextWriterId` and `depth`. Taken first:
  // under it the operations take readCacheLock and the DirectoryCache's leaf
  // lock, never the reverse. Recursive, as the remote work done under it may
  // come back to the table.
  std::recursive_mutex tableLock;
  // The paths in use: a record goes once it has no handle, no upload under
  // way and no edit that counts.
  std::map<std::u16string, OpenFileRecord> records;
  uint64_t nextWriterId = 1;
  int depth = 0;  // operations under way on the thread holding tableLock
};

OpenFileTable& Table();

// Every helper and operation below expects tableLock held.
OpenFileRecord* FindRecord(const std::u16string& path);
// The first HandleRecord whose localHandle equals the request's Context.
HandleRecord* FindHandle(OpenFileRecord& record, const TableRequest& request);
HANDLE HandleOf(const HandleRecord& handle);
// The last error of a failed local call as a result, never 0 (which would
// read as success).
int LastErrorCode();
// Removes `handle` from the record (destroying it).
void RemoveHandle(OpenFileRecord& record, const HandleRecord* handle);
// Forgets every log entry and the pending upload of one handle.
void DropWriter(OpenFileRecord& record, uint64_t writerId);
// The upload of one handle's edits reached the NAS.
void WriterUploaded(OpenFileRecord& record, uint64_t writerId);
// Whether the log entries of `writerId` count for reads (see
// OpenFileRecord::editLog).
bool WriterCounts(const OpenFileRecord& record, uint64_t writerId);
// Appends to the handle's own list and to the record's log.
void RecordEdit(OpenFileRecord& record, HandleRecord& handle, Edit edit);
// The file was cut to `length`: no handle's writtenEnd lies past it.
void CutWrittenEnds(OpenFileRecord& record, int64_t length);
// Stops every writer, closes every cache handle and empties the table.
void EmptyTable();

int OpenExisting(TableRequest& request);
int CreateNew(TableRequest& request);
int ForgetHandle(TableRequest& request);
int ReleaseHandle(TableRequest& request);
int UploadDone(TableRequest& request);
int FlushHandle(TableRequest& request);
int TakeUnsent(TableRequest& request);
int DeleteLocal(TableRequest& request);
int RenameLocal(TableRequest& request);
int SetLength(TableRequest& request);
int WriteData(TableRequest& request);
int EndStreaming(TableRequest& request);
int ViewLocal(TableRequest& request);

}  // namespace tessory::table
