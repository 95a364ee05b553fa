// Content that was written on the drive but did not reach the NAS, kept
// outside the cache folder (whose wipes would lose it) until an upload
// succeeds or the user discards it.
//
// The store lives in the application-data folder + "/Tessory_Pending", one
// sub-folder per remote path of one account (server, port, user), holding
// the content and a small text file of facts ("meta"). An entry is one of:
//   whole   the content is the whole file as it must be on the NAS;
//   merged  the content is a cache copy holding only the bytes that the
//           recorded edits wrote; the file is the NAS copy with the edits
//           replayed on it in order. Kept when the NAS copy could not be
//           downloaded for the merge; becomes whole as soon as a retry has
//           merged it (an upload that then fails may have cut the NAS copy,
//           so the merge is never made from it again).
// Entries are replaced as a whole (new content file, then the facts file
// swapped in), so an interrupted update leaves the previous entry intact.
//
// Every function may be called from any thread; a process-wide lock orders
// the store's updates (a leaf lock: nothing else is taken under it and no
// remote call runs under it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/table/open_file_table.h"
#include "platform/win32/types.h"

namespace tessory {

struct PendingEntry {
  std::u16string server;
  int32_t port = 0;
  std::u16string user;
  std::u16string remotePath;
  std::u16string savedAt;  // UTC, "YYYY-MM-DD hh:mm:ss"
  bool merged = false;
  std::vector<Edit> edits;     // merged only
  int64_t size = 0;            // bytes of the kept content
  std::u16string contentPath;  // local path of the kept content
  // Why the content is still here (the last failed upload's cause); empty
  // while its first upload has not ended yet. Cleared by new content.
  std::u16string reason;
};

// The store's folder is PendingFolder() (fs/session/paths.h).

// The entry of `remotePath` for the session's account, if any.
bool FindPending(const std::u16string& remotePath, PendingEntry* entry);

// Keeps the whole content of `source` (read from its start) as the entry of
// `remotePath` for the session's account, replacing any entry there. With
// `replacing`, only while the entry there still has that content (the
// contentPath of an earlier FindPending).
bool KeepWhole(const std::u16string& remotePath, HANDLE source,
               const std::u16string* replacing = nullptr);

// Keeps a merged entry: the bytes of `sparse` and `edits`. When a merged
// entry exists already, `edits` are replayed onto its content (each write
// taking its bytes from `sparse`) and appended to its edits; when a whole
// one exists, they are replayed onto its content, which stays whole.
bool KeepEdits(const std::u16string& remotePath, HANDLE sparse,
               const std::vector<Edit>& edits);

// Notes why the entry of `remotePath` for the session's account waits (its
// content is left as it is). False when there is no such entry.
bool NotePendingReason(const std::u16string& remotePath,
                       const std::u16string& reason);

// Every entry of the store, of any account, in remote-path order.
std::vector<PendingEntry> ListPending();
// Whether `entry` belongs to the session's account (server, port, user).
bool IsSessionAccount(const PendingEntry& entry);

// Removes an entry (the user's discard, or after its content reached the
// NAS); with `onlyIfUnchanged`, only while it still has the content of
// `entry` (nothing was laid over it meanwhile). Answers whether it went.
bool DiscardPending(const PendingEntry& entry, bool onlyIfUnchanged = false);
// The same for the session's account.
bool DiscardPendingOf(const std::u16string& remotePath);

// The user deleted `remotePath` (a file, or a folder with everything under
// it) on the drive: its entries of the session's account go.
void ForgetPendingUnder(const std::u16string& remotePath);
// The user renamed `oldPath` (a file or a folder) to `newPath`: its entries
// of the session's account follow the name.
void MovePendingUnder(const std::u16string& oldPath,
                      const std::u16string& newPath);

// Tries again to upload the entry of `remotePath` of the session's account.
// 0: it reached the NAS and is gone; -1: it stays (the user is told).
int RetryPending(const std::u16string& remotePath);

// For the front ends, once the drive is mounted: removes what interrupted
// uploads left on the NAS (RemoveLeftTempUploads), then tries every entry
// of the session's account. Answers how many entries are still waiting.
int RetryPendingUploads();

// While the drive is mounted, what is kept for the session's account is
// sent again in the background: soon after the NAS answers again (a login
// of the pool's is tried only while something is kept, and failing ones
// tell nothing but the NAS's state), and again and again with a growing
// pause (5 s up to 5 min) while the NAS refuses it. Started by the front
// ends once the drive is mounted, after their own RetryPendingUploads;
// StopResendingKept waits for a send under way and is called at the end of
// every mount (ClearAfterUnmount) and before each connection.
void StartResendingKept();
void StopResendingKept();

// What the user is told about an upload that failed.
struct UploadFailure {
  std::u16string remotePath;
  bool kept = false;  // the content waits in the store for a retry
};

// Records a failure and posts WM_UPLOAD_FAILED to the session's
// dialogWindow.
void ReportUploadFailure(const std::u16string& remotePath, bool kept);
// The failures reported since the last call, oldest first.
std::vector<UploadFailure> TakeUploadFailures();
// The message a front end shows for a failure.
std::u16string UploadFailureText(const UploadFailure& failure);

}  // namespace tessory
