// The state of the one connection and mount of the process.
//
// Written only while nothing is mounted (by the connect sequence), read
// without a lock by every callback while mounted. TransferProgress is written
// by the upload code just before it posts WM_TRANSFER_PROGRESS and read by the
// front end when it handles that message; it has its own lock because the
// two sides run on different threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fs/session/messages.h"
#include "fs/session/process_checks.h"
#include "platform/dokan/dokan.h"
#include "platform/wininet/wininet.h"

namespace tessory {

constexpr int32_t kNotConnected = 0;
constexpr int32_t kConnected = 2;
constexpr uint32_t kPassiveFtp = INTERNET_FLAG_PASSIVE;

struct MountSession {
  std::unique_ptr<DOKAN_OPERATIONS> dokanOperations;  // made on first connect
  std::unique_ptr<DOKAN_OPTIONS> dokanOptions;        // made on first connect
  char16_t mountPoint[MAX_PATH] = {};                 // "X:\"
  char16_t driveLetter = 0;
  std::u16string ftpServerName;  // DDNS name, or host for a direct mount
  std::u16string ftpUser;
  std::u16string ftpPassword;
  std::u16string cacheFolder;  // forward slashes, no trailing slash
  std::atomic<int32_t> connectionState{kNotConnected};
  uint32_t ftpConnectFlags = kPassiveFtp;
  std::u16string ftpPortText;
  int32_t ftpPort = 21;  // low 16 bits are used
  int32_t listingUsesUtf8 = 0;
  HINTERNET internetSession = nullptr;  // opened once, never closed
  // Logged-in connections kept between remote calls (fs/nas/connection_pool.h):
  // off, every remote call logs in anew. At most ftpConnectionLimit of them
  // at a time; an idle one is closed after ftpIdleTimeoutMs.
  bool reuseFtpConnections = true;
  uint32_t ftpConnectionLimit = 4;
  uint32_t ftpIdleTimeoutMs = 60000;
  // Bytes read from the NAS kept on disk (fs/read/disk_cache.h) at most;
  // 0: none are.
  uint64_t readCacheBytes = uint64_t{1024} << 20;
  // Background uploads (fs/upload/background_queue.h): a close returns once
  // the written content is kept on the local disk, and the upload follows.
  // At most backgroundQueueBytes and backgroundQueueFiles wait at a time.
  bool backgroundUploads = false;
  uint64_t backgroundQueueBytes = uint64_t{256} << 20;
  uint32_t backgroundQueueFiles = 1000;
  MessageSink* dialogWindow = nullptr;  // null: messages are dropped
  // The programs (executable names, see fs/session/process_checks.h) whose
  // copies of whole files stream to the NAS, and those refused attribute-only
  // opens of images. From the settings.
  std::vector<std::u16string> streamedCopyPrograms =
      DefaultStreamedCopyPrograms();
  std::vector<std::u16string> imageProbePrograms = DefaultImageProbePrograms();
};

// The process-wide session.
MountSession& Session();

struct TransferProgressValues {
  std::u16string path;
  int64_t total = 0;
  int64_t sent = 0;
};

// The last upload's progress.
class TransferProgress final {
 public:
  void Set(const std::u16string& path, int64_t total, int64_t sent);
  TransferProgressValues Get() const;

 private:
  mutable std::mutex mutex_;  // guards values_; a leaf lock
  TransferProgressValues values_;
};
TransferProgress& Progress();

// Posts to the session's dialogWindow when there is one.
void PostToDialog(uint32_t message, uintptr_t wParam, intptr_t lParam);

// An upload the server confirmed whole: its remote path and its bytes (-1
// when the caller did not know them).
struct ConfirmedUpload {
  std::u16string path;
  int64_t size = -1;
};
// Notes a confirmed upload and posts WM_UPLOAD_CONFIRMED. Noted only while
// a front end listens (dialogWindow set), so that nothing piles up without
// one.
void ReportConfirmedUpload(const std::u16string& path, int64_t size);
// The confirmed uploads noted since the last call, oldest first.
std::vector<ConfirmedUpload> TakeConfirmedUploads();

// A login of the drive reached the NAS (true: it answered, even to turn
// the session away) or found it not answering (false). While mounted, a
// change from what was last told posts WM_NAS_ANSWERS; ForgetNasAnswers
// (at each connection) starts again from "answering".
void NoteNasAnswers(bool answers);
void ForgetNasAnswers();

}  // namespace tessory
