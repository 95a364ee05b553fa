// Sending kept content to the NAS again.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fs/nas/connection_pool.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/table/upload_writer.h"
#include "fs/transfer/temp_uploads.h"
#include "fs/upload/background_queue.h"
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

bool SendWhole(const PendingEntry& entry, UploadRoad road) {
  LocalHandle content = OpenKept(entry);
  if (!content.valid() || !UploadFrom(content.get(), entry.remotePath, road)) {
    return false;
  }
  content.Close();
  DiscardPending(entry, true);
  return true;
}

bool SendMerged(const PendingEntry& entry, int64_t* size) {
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
  *size = whole.size;
  return true;
}

// Sends the entry of `remotePath` until nothing is kept for it (or
// kRounds have passed); the first whole content goes by `road`. A failure is
// told the user only when `tell`.
int SendKeptRounds(const std::u16string& remotePath, UploadRoad road, bool tell,
                   uint64_t writerId) {
  PendingEntry entry;
  int64_t size = -1;
  bool sentAny = false;
  for (int round = 0; round < kRounds; ++round) {
    if (!FindPending(remotePath, &entry)) break;
    size = entry.size;
    const bool sent =
        Session().internetSession != nullptr &&
        WaitForStreamsOf(remotePath, kStopWaitMs) &&
        (entry.merged ? SendMerged(entry, &size) : SendWhole(entry, road));
    road = UploadRoad::kThroughTempName;
    if (!sent) {
      if (tell) ReportUploadFailure(remotePath, true);
      return -1;
    }
    sentAny = true;
  }
  if (FindPending(remotePath, &entry)) return -1;
  // The background queue found nothing left to send (another upload of the
  // name took it, or a rename or delete moved it): nothing new to learn.
  if (!sentAny && !tell) {
    WriterReachedNas(remotePath, writerId);
    return 0;
  }
  UploadReachedNas(remotePath, writerId, size);
  return 0;
}

}  // namespace

int SendKept(const std::u16string& remotePath) {
  return SendKeptRounds(remotePath, UploadRoad::kThroughTempName, true, 0);
}

int SendKeptQuietly(const std::u16string& remotePath, UploadRoad road,
                    uint64_t writerId) {
  return SendKeptRounds(remotePath, road, false, writerId);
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
  int waiting = 0;
  for (const PendingEntry& entry : ListPending()) {
    // A name the background queue holds is its to send, in its order.
    if (IsSessionAccount(entry) && !QueuedInBackground(entry.remotePath) &&
        RetryPending(entry.remotePath) != 0) {
      ++waiting;
    }
  }
  return waiting;
}

namespace {

constexpr std::chrono::seconds kFirstResendPause{5};
constexpr std::chrono::seconds kLongestResendPause{300};

// The background sender of kept content while the drive is mounted.
struct KeptResender {
  std::mutex mutex;  // guards the fields; a leaf lock (no remote call under it)
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;  // joinable while started
};

KeptResender& Resender() {
  static KeptResender* resender = new KeptResender;  // used until the end
  return *resender;
}

bool AnythingKeptForTheAccount() {
  for (const PendingEntry& entry : ListPending()) {
    if (IsSessionAccount(entry)) return true;
  }
  return CountNotedTempUploads() > 0;
}

void ResendLoop() {
  KeptResender& resender = Resender();
  auto pause =
      std::chrono::duration_cast<std::chrono::seconds>(kFirstResendPause);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(resender.mutex);
      if (resender.wake.wait_for(lock, pause,
                                 [&] { return resender.stopping; })) {
        return;
      }
    }
    if (!AnythingKeptForTheAccount()) {
      pause = kFirstResendPause;
      continue;
    }
    // A login first: a NAS that does not answer is tried again after the
    // shortest pause, and nothing but its state is told meanwhile.
    PooledConnection probe = OpenFtpConnection();
    const bool answers = static_cast<bool>(probe);
    probe.Return();
    if (!answers) {
      pause = kFirstResendPause;
      continue;
    }
    pause = RetryPendingUploads() == 0
                ? kFirstResendPause
                : std::min(pause * 2, kLongestResendPause);
  }
}

}  // namespace

void StartResendingKept() {
  KeptResender& resender = Resender();
  std::lock_guard<std::mutex> lock(resender.mutex);
  if (resender.thread.joinable()) return;
  resender.stopping = false;
  resender.thread = std::thread(ResendLoop);
}

void StopResendingKept() {
  KeptResender& resender = Resender();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(resender.mutex);
    resender.stopping = true;
    thread = std::move(resender.thread);
  }
  resender.wake.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace tessory
