// Background uploads (the session's backgroundUploads setting): a close of
// a file written whole (new, or rewritten from its start) returns once the
// written content is kept in the pending-upload store
// (fs/upload/pending_uploads.h: written and fsynced), and the upload runs
// afterwards on worker threads of this queue, several names at once up to
// the connection pool's bound, the uploads of one name in the order of
// their closes (each queued upload holds the name's UploadTurn from its
// close until it has run).
//
// Nothing is lost to a crash at any step: the content is in the store
// before the close returns, and the store's entry goes only once the server
// has confirmed the whole file; what a crash, a kill or a power cut leaves
// there is sent at the next connect, as any kept upload is.
//
// A failed upload is tried again with a growing pause, then left kept (the
// background resender, StartResendingKept, and the next connect send it)
// and the user is told. The queue is bounded in files and bytes (the
// session's backgroundQueueFiles and backgroundQueueBytes): a close that
// would overfill it waits for room.
//
// The queue's lock is a leaf lock: no remote call and no other lock is
// taken under it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/table/open_file_table.h"
#include "fs/upload/turns.h"

namespace tessory {

// Whether closes queue their uploads (the session's setting).
bool BackgroundUploadsOn();

// A flush ordered `ordered` for `path`: a whole content (kWholeFileReply)
// waits while the queue is full, is kept in the pending store and its
// upload queued, which takes over *turn (the name's turn, taken before the
// table decided). False for an edit in place (kMergedReply: it is merged
// with the NAS copy at its close, as without the setting, after the queued
// uploads of the name) and when the content could not be kept: *turn is
// left to the caller, who uploads as without the setting.
bool QueueOrderedUpload(std::unique_ptr<UploadTurn>* turn,
                        const std::u16string& path, int ordered,
                        const CleanupOrder& order);

// Whether an upload of `path` is queued or running in the background.
bool QueuedInBackground(const std::u16string& path);

// Before a rename or delete of `path` (with `tree`, also of the names under
// it): its queued uploads run now on the calling thread, and those already
// running are waited for, so that the NAS has the name's content before the
// name changes. What fails stays kept and follows the name.
void RunQueuedUploadsOf(const std::u16string& path, bool tree);

// What the queue holds and has done since it was last empty.
struct BackgroundQueueState {
  uint32_t waiting = 0;  // files queued or running
  uint64_t bytes = 0;    // their bytes
  uint32_t done = 0;     // files sent, or left kept, since the queue filled
};
BackgroundQueueState BackgroundQueueNow();

// At the end of a mount, once the drive serves no more requests: waits
// until every queued upload has run (each file's progress is posted as any
// upload's, and WM_BACKGROUND_QUEUE after each file), or until
// AbandonBackgroundUploads. Answers how many files were left kept unsent.
// The workers end.
uint32_t DrainBackgroundUploads();

// The user does not wait any longer: uploads under way are cut off and
// nothing more is sent; what is left stays kept for the next connect.
void AbandonBackgroundUploads();

// Files created without their empty file on the NAS: a new name reaches the
// NAS with its first upload, which saves the empty store's round trips at
// the create.
//
// Whether the create of `path` may leave the empty file out: the handle may
// write and is not a file manager's streamed copy, the drive can tell that
// the NAS has nothing of the name (`nasSaidAbsent`: the NAS was asked just
// now, or the folder's listing the drive holds and trusts does not show
// it) or the create replaces whatever is there (CREATE_ALWAYS of a name its
// folder's listing does not show), and either background uploads are on
// or the drive made the folder itself (`inFolderMadeByDrive`), so that the
// NAS lets it write there: elsewhere the empty file is what tells the
// program at its create that the NAS refuses the name.
bool MayLeaveOutEmptyFile(const std::u16string& path, uint32_t disposition,
                          uint32_t desiredAccess, uint32_t processId,
                          bool nasSaidAbsent, bool inFolderMadeByDrive);
// `path` was created without its empty file.
void NoteCreatedUnsent(const std::u16string& path);
// An upload of `path` is ordered (at a close or a flush): the upload brings
// the name, so no empty file is put for it any more; until the upload
// reaches the NAS the name is still not there.
void NoteUploadOrdered(const std::u16string& path);
// The name reached the NAS (its upload, its empty file), or it is deleted
// (with `tree`, also the names under it): nothing is waited for any more.
void ForgetCreatedUnsent(const std::u16string& path, bool tree);
// Whether `path` was created without its empty file and the NAS has had
// nothing of it since: a change of its mode waits for its upload instead of
// asking the NAS about a name it does not have.
bool NasLacksName(const std::u16string& path);
// Before a rename of `path` (and of the names under it), and at a close
// that wrote nothing: names created without their empty file and not yet
// uploaded get it now, so that the NAS has the name.
void PutCreatedUnsentOnNas(const std::u16string& path);

}  // namespace tessory
