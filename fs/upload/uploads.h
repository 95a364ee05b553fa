// The uploads that Cleanup runs for a released handle that changed its file,
// and what follows their outcome. Both run on the calling worker thread,
// without any engine lock held, and answer 0 or -1.
//
// Nothing written is lost to a failure: content that did not reach the NAS
// is kept in the pending-upload store (fs/upload/pending_uploads.h), the user
// is told, and a later cleanup of the name or the next connect sends it again.
// When the name already has kept content, the new change is laid over it.
#pragma once

#include <cstdint>
#include <string>

#include "fs/table/open_file_table.h"
#include "fs/upload/transfer_steps.h"

namespace tessory {

// The cache copy of `path` is the whole new content (the open emptied or
// created the file): stores it as the NAS file, reporting progress after
// each block sent. A copy that is gone, or shorter than `writtenEnd` (the
// end the handle's writes reached: another process cut the cache file),
// is not stored: what it holds is kept instead and the upload fails.
int WholeFileUpload(const std::u16string& path, uint64_t writerId,
                    int64_t writtenEnd = 0);

// The cache copy holds the bytes that `order.edits` wrote: downloads the NAS
// copy into a scratch file, replays the edits on it in order, and stores the
// result, reporting progress after each block sent.
int MergedUpload(const CleanupOrder& order, const std::u16string& path);

// Runs what a release or a flush ordered: `ordered` is the table's answer
// (kWholeFileReply, kMergedReply, else nothing to upload), `streamed`
// whether a stream of the name stopped with its upload accepted. Expects
// the caller to hold the name's UploadTurn, waited for. 0: the content is
// on the NAS (or there was nothing to send); -1: it is kept instead, and
// the user is told.
int RunOrderedUpload(const std::u16string& path, int ordered,
                     const CleanupOrder& order, bool streamed);

// Sends what the pending-upload store keeps for `path` (0: nothing is left
// kept; -1: it stays, and the user is told). Expects the caller to hold the
// name's UploadTurn (RetryPending is the call that takes one).
int SendKept(const std::u16string& path);
// The same for the background queue (fs/upload/background_queue.h): the
// first whole content goes by `road`, a failure is not told (the queue tries
// again first), and finding nothing kept costs nothing.
// `writerId`: the queued close whose content this is; its ranges stop
// counting for reads once the NAS has it (whether this send or an earlier
// one carried it).
int SendKeptQuietly(const std::u16string& path, UploadRoad road,
                    uint64_t writerId);

// The content that `writerId` wrote is on the NAS (another upload carried
// it): the table stops reading its ranges from the cache copy, which is
// emptied when no other handle's edits still count.
void WriterReachedNas(const std::u16string& path, uint64_t writerId);

// Content of `path`, `size` bytes (-1: not known here), reached the NAS:
// the listing learns the new size and the NAS's own time of the file (the
// entry is updated in place when the size is known, the name is listed and
// NoteNasTime gave the time, else the folder is listed again),
// then the table stops reading the writers' ranges from the cache copy (the
// given one and those of earlier uploads of the name that were kept
// instead), and the cache copy is emptied when no other handle's edits
// still count.
void UploadReachedNas(const std::u16string& path, uint64_t writerId,
                      int64_t size);

// The NAS file `path` that an upload has just replaced has this
// modification time by the server's own clock; the next UploadReachedNas of
// the name shows it, and later listings keep it while they agree with it to
// their grain (DirectoryCache::SetWriteTime). A time made up from this
// machine's clock would not agree with the NAS's, which the next listing
// brings in: editors take such a change for a change behind their back.
void NoteNasTime(const std::u16string& path, const FILETIME& time);

// Counts the uploads that have reached the NAS. A read of the NAS copy that
// sees it change between its start and its end may have stored bytes of
// the replaced file in the ReadChunkCache, and drops them.
uint64_t UploadsReachedSoFar();

// An upload of `path` by `writerId` was kept instead: its ranges keep
// counting for reads until a later upload of the name succeeds.
void UploadKept(const std::u16string& path, uint64_t writerId);

// At unmount, before the table is emptied: every handle still open with
// changes that did not reach the NAS has them uploaded as a close would
// (kept, and the user told, where that fails). Runs without any engine
// lock held; the drive must no longer serve requests.
void UploadUnsentAtUnmount();

// Waits, at most kAwaitUploadsMs, until no upload of `path` (with `tree`,
// also of a name under it) is running; changes of handles still open are
// not waited for (a delete of the name drops them).
void AwaitRunningUploadsOf(const std::u16string& path, bool tree);

// Waits, at most kAwaitUploadsMs, until no upload of `path` (with `tree`,
// also of a name under it) is running and no change of it made through a
// handle is still on its way to the NAS: the release that uploads a closed
// file comes after close(2) has returned, and a rename or delete that
// follows the close must be carried out after that upload. Content kept
// after a failed upload does not hold it up (it follows the name).
void AwaitUploadsOf(const std::u16string& path, bool tree);
constexpr uint32_t kAwaitUploadsMs = 30000;

}  // namespace tessory
