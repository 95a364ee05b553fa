/*
 * Keeps the process-wide session and the last upload's progress as function-local statics made on
 * first use. Progress is copied in and out whole under its own mutex, so a reader never sees a mix
 * of two uploads. PostToDialog drops the message when no sink is set.
 */
#include "fs/session/mount_session.h"

namespace tessory {

MountSession& Session() {
  static MountSession session;
  return session;
}

void TransferProgress::Set(const std::u16string& path, int64_t total,
                           int64_t sent) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.path = path;
  values_.total = total;
  values_.sent = sent;
}

TransferProgressValues TransferProgress::Get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

TransferProgress& Progress() {
  static TransferProgress progress;
  return progress;
}

void PostToDialog(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (MessageSink* sink = Session().dialogWindow) {
    sink->PostMessage(message, wParam, lParam);
  }
}

}  // namespace tessory
