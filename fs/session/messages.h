// Messages that worker threads post to the front end (the dialog, or the
// command line), and the sink that receives them.
#pragma once

#include <cstdint>

namespace tessory {

constexpr uint32_t WM_TRAY_NOTIFY = 2024;
constexpr uint32_t WM_TRANSFER_PROGRESS = 2025;  // wParam 0, lParam 0
constexpr uint32_t WM_CONNECT_FAILED = 2029;     // wParam: ConnectError code
// An upload did not reach the NAS and its content was kept to be sent again;
// wParam 0, lParam 0. The front end takes the details with
// TakeUploadFailures() (fs/upload/pending_uploads.h).
constexpr uint32_t WM_UPLOAD_FAILED = 2030;
// The server confirmed an upload whole; wParam 0, lParam 0. The front end
// takes the files with TakeConfirmedUploads() (fs/session/mount_session.h).
constexpr uint32_t WM_UPLOAD_CONFIRMED = 2031;
// While mounted, the drive's logins found the NAS not answering (wParam 0)
// or answering again (wParam 1); posted once per change.
constexpr uint32_t WM_NAS_ANSWERS = 2032;
// A background upload has run (sent, or left kept); wParam 0, lParam 0. The
// front end reads the queue with BackgroundQueueNow()
// (fs/upload/background_queue.h).
constexpr uint32_t WM_BACKGROUND_QUEUE = 2033;

// Where posted messages go. PostMessage must not block on the receiver: it
// queues the message and returns (the poster may hold engine locks).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void PostMessage(uint32_t message, uintptr_t wParam,
                           intptr_t lParam) = 0;
};

}  // namespace tessory
