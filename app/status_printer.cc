#include "app/status_printer.h"

#include "connect/connection_listener.h"
#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"
#include "platform/win32/text.h"

namespace tessory::cli {
StatusPrinter::StatusPrinter(std::ostream& out, bool terminal)
    : out_(out), uploads_(terminal), thread_([this] { Run(); }) {}

StatusPrinter::~StatusPrinter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void StatusPrinter::Print(const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Item{false, 0, 0, line});
  }
  wake_.notify_all();
}

void StatusPrinter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void StatusPrinter::PostMessage(uint32_t message, uintptr_t wParam, intptr_t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Item{true, message, wParam, {}});
  }
  wake_.notify_all();
}

void StatusPrinter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything printed
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    Handle(item);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void StatusPrinter::Handle(const Item& item) {
  if (!item.isMessage) {
    out_ << uploads_.BeforeOtherLine() << item.line << std::endl;
    return;
  }
  if (item.message == WM_TRANSFER_PROGRESS) {
    // The values are read when the message is handled, as the dialog does.
    const TransferProgressValues progress = Progress().Get();
    const std::string text = uploads_.Progress(Utf16ToUtf8(progress.path),
                                               progress.total, progress.sent);
    if (!text.empty()) out_ << text << std::flush;
  } else if (item.message == WM_UPLOAD_CONFIRMED) {
    for (const ConfirmedUpload& upload : TakeConfirmedUploads()) {
      out_ << uploads_.Confirmed(Utf16ToUtf8(upload.path), upload.size)
           << std::flush;
    }
  } else if (item.message == WM_NAS_ANSWERS) {
    out_ << uploads_.BeforeOtherLine()
         << Utf16ToUtf8(item.wParam != 0 ? kNasAnswersAgain : kNasNotAnswering)
         << std::endl;
  } else if (item.message == WM_UPLOAD_FAILED) {
    for (const UploadFailure& failure : TakeUploadFailures()) {
      out_ << uploads_.BeforeOtherLine()
           << Utf16ToUtf8(UploadFailureText(failure)) << std::endl;
    }
  }
}

}  // namespace tessory::cli
