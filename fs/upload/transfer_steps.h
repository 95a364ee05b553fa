// The steps that the uploads of a closed file and the retries of kept
// content share: local copies, the replay of edits, and whole-file
// transfers to and from the NAS. Each answers whether it succeeded; none
// holds a lock of the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/table/open_file_table.h"
#include "fs/transfer/local_handle.h"
#include "platform/win32/types.h"

namespace tessory {

// The cache copy of `remotePath`, opened for reading and writing and shared
// with the drive's own handles.
LocalHandle OpenCacheCopy(const std::u16string& remotePath);

// A scratch file in `folder` (prefix "Net_"), readable and writable, that
// the system deletes when it is closed.
LocalHandle OpenScratchFile(const std::u16string& folder);

bool SeekTo(HANDLE file, int64_t offset);
bool SizeOf(HANDLE file, int64_t* size);
// Cuts the file to `length` bytes or extends it with zeros.
bool ResizeFile(HANDLE file, int64_t length);

// Makes `to` a copy of the whole of `from`.
bool CopyContent(HANDLE from, HANDLE to);

// Replays `edits` in order onto `target`: a write copies its range from
// `source` (bytes past the end of `source` are skipped: a later edit cuts
// them), a new end of file cuts or extends `target`. A failed read or write
// fails the replay.
bool ReplayEdits(const std::vector<Edit>& edits, HANDLE source, HANDLE target);

// Downloads the NAS copy of `remotePath` into `target` (which it cuts to
// what arrived).
bool DownloadInto(const std::u16string& remotePath, HANDLE target);

// Stores the whole of `source` as `remotePath` on the NAS without ever
// leaving it with less than it had: the bytes go to a new temporary name in
// the same folder (fs/transfer/temp_uploads.h), which replaces the file only
// once the server has accepted them all. Every block is sent whole (short
// counts are continued); TransferProgress is set (under `remotePath`) and
// WM_TRANSFER_PROGRESS posted after each block. On failure the temporary
// name is removed (or left noted for the next connect) and the NAS file is
// as it was. Ends the name's mark of fs/transfer/made_empty.h.
//
// kStraight, only for a name whose NAS file is the empty file this drive
// made (TakeMadeEmpty): the bytes go to the name itself, which saves the
// temporary name's journal entry and the rename. On failure the file is
// made empty again where the connection still takes commands (a refused
// store); else it keeps what the server kept of the bytes, never less than
// the empty file it had.
enum class UploadRoad { kThroughTempName, kStraight };
bool UploadFrom(HANDLE source, const std::u16string& remotePath,
                UploadRoad road = UploadRoad::kThroughTempName);

}  // namespace tessory
