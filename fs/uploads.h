// The uploads that Cleanup runs for a released handle that changed its file,
// and what follows their outcome. Both run on the calling worker thread,
// without any engine lock held, and answer 0 or -1.
//
// Nothing written is lost to a failure: content that did not reach the NAS
// is kept in the pending-upload store (fs/pending_uploads.h), the user is
// told, and a later cleanup of the name or the next connect sends it again.
// When the name already has kept content, the new change is laid over it.
#pragma once

#include <cstdint>
#include <string>

#include "fs/open_file_table.h"

namespace tessory {

// The cache copy of `path` is the whole new content (the open emptied or
// created the file): stores it as the NAS file. No progress is reported.
int WholeFileUpload(const std::u16string& path, uint64_t writerId);

// The cache copy holds the bytes that `order.edits` wrote: downloads the NAS
// copy into a scratch file, replays the edits on it in order, and stores the
// result, reporting progress after each block sent.
int MergedUpload(const CleanupOrder& order, const std::u16string& path);

// Content of `path` reached the NAS: the table stops reading the writers'
// ranges from the cache copy (the given one and those of earlier uploads of
// the name that were kept instead), the cache copy is emptied when no other
// handle's edits still count, and the folder is listed again.
void UploadReachedNas(const std::u16string& path, uint64_t writerId);

// An upload of `path` by `writerId` was kept instead: its ranges keep
// counting for reads until a later upload of the name succeeds.
void UploadKept(const std::u16string& path, uint64_t writerId);

}  // namespace tessory
