/*
 * Sends status lines and engine messages through one queue that a printing thread drains. Print
 * and PostMessage only push an item and notify under the mutex. Run pops one item at a time and
 * prints it with the lock released, setting busy_ meanwhile so that Flush waits until the queue is
 * empty and the last item is fully printed. The destructor sets stopping_, but Run returns only
 * once the queue is empty.
 */
#include "app/status_printer.h"

#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"
#include "platform/win32/text.h"

namespace tessory::cli {
namespace {

std::string ProgressLine(const TransferProgressValues& progress) {
  int percent = 0;
  // A total of 0 shows 0%; otherwise the percentage is truncated, so 999 of 1000 bytes shows 99%.
  if (progress.total > 0) {
    percent = static_cast<int>(static_cast<double>(progress.sent) /
                               static_cast<double>(progress.total) * 100.0);
  }
  return "업로드: " + Utf16ToUtf8(progress.path) + " (" +
         std::to_string(percent) + "%)";
}

}  // namespace

// thread_ is the last member, so the mutex, condition variables, queue and flags already exist
// when Run starts on it.
StatusPrinter::StatusPrinter(std::ostream& out)
    : out_(out), thread_([this] { Run(); }) {}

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
    queue_.push_back(Item{false, 0, line});
  }
  wake_.notify_all();
}

void StatusPrinter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void StatusPrinter::PostMessage(uint32_t message, uintptr_t, intptr_t) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Item{true, message, {}});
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
    // The lock is released while an item is handled, so posters never wait on the terminal, on
    // Progress or on TakeUploadFailures.
    lock.unlock();
    Handle(item);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

void StatusPrinter::Handle(const Item& item) {
  if (!item.isMessage) {
    out_ << item.line << std::endl;
    return;
  }
  // Messages other than progress and failed uploads are dropped.
  if (item.message == WM_TRANSFER_PROGRESS) {
    // The values are read when the message is handled, as the dialog does.
    std::string line = ProgressLine(Progress().Get());
    // A progress message whose path and percentage are unchanged prints nothing.
    if (line != lastProgress_) out_ << line << std::endl;
    lastProgress_ = line;
  } else if (item.message == WM_UPLOAD_FAILED) {
    // One failed-upload message prints every failure taken from the list at that moment.
    for (const UploadFailure& failure : TakeUploadFailures()) {
      out_ << Utf16ToUtf8(UploadFailureText(failure)) << std::endl;
    }
  }
}

}  // namespace tessory::cli
