// Sending kept content to the NAS again.
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/table/upload_writer.h"
#include "fs/transfer/temp_uploads.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "platform/win32/file.h"

namespace tessory {
namespace {

// A kept entry that changes while it is being sent (laid over by a cleanup
// whose upload failed meanwhile) is sent again, a few times at most; what is
// left waits for the next retry.
constexpr int kRounds = 3;

LocalHandle OpenKept(const PendingEntry& entry) {
  return LocalHandle(CreateFileW(entry.contentPath.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
}

bool SendWhole(const PendingEntry& entry) {
  LocalHandle content = OpenKept(entry);
  if (!content.valid() || !UploadFrom(content.get(), entry.remotePath)) {
    return false;
  }
  content.Close();
  DiscardPending(entry, true);
  return true;
}

bool SendMerged(const PendingEntry& entry) {
  LocalHandle merged = OpenScratchFile(PendingFolder());
  if (!merged.valid() || !DownloadInto(entry.remotePath, merged.get())) {
    return false;
  }
  {
    LocalHandle content = OpenKept(entry);
    if (!content.valid() ||
        !ReplayEdits(entry.edits, content.get(), merged.get())) {
      return false;
    }
  }
  // Merged once, kept whole from here on: an upload that fails may leave the
  // NAS copy cut, and the merge must never be made from that.
  PendingEntry whole;
  if (!KeepWhole(entry.remotePath, merged.get(), &entry.contentPath) ||
      !FindPending(entry.remotePath, &whole)) {
    return false;
  }
  if (!UploadFrom(merged.get(), entry.remotePath)) return false;
  DiscardPending(whole, true);
  return true;
}

}  // namespace

int SendKept(const std::u16string& remotePath) {
  PendingEntry entry;
  for (int round = 0; round < kRounds; ++round) {
    if (!FindPending(remotePath, &entry)) break;
    const bool sent = Session().internetSession != nullptr &&
                      WaitForStreamsOf(remotePath, kStopWaitMs) &&
                      (entry.merged ? SendMerged(entry) : SendWhole(entry));
    if (!sent) {
      ReportUploadFailure(remotePath, true);
      return -1;
    }
  }
  if (FindPending(remotePath, &entry)) return -1;
  UploadReachedNas(remotePath, 0, -1);
  return 0;
}

int RetryPending(const std::u16string& remotePath) {
  PendingEntry entry;
  if (!FindPending(remotePath, &entry)) return 0;
  UploadTurn turn(remotePath);
  turn.Wait();
  return SendKept(remotePath);
}

int RetryPendingUploads() {
  // What interrupted uploads left on the NAS under temporary names goes
  // first: it holds space and shows in listings.
  RemoveLeftTempUploads();
  const MountSession& session = Session();
  int waiting = 0;
  for (const PendingEntry& entry : ListPending()) {
    if (entry.server != session.ftpServerName ||
        entry.port != (session.ftpPort & 0xFFFF) ||
        entry.user != session.ftpUser) {
      continue;
    }
    if (RetryPending(entry.remotePath) != 0) ++waiting;
  }
  return waiting;
}

}  // namespace tessory
