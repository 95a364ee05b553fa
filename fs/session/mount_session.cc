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

namespace {

struct Confirmations {
  std::mutex mutex;  // guards uploads; a leaf lock
  std::vector<ConfirmedUpload> uploads;
};

Confirmations& Confirmed() {
  static Confirmations* confirmations = new Confirmations;
  return *confirmations;
}

// What the front end was last told of the NAS: it answers, or not.
struct NasAnswers {
  std::mutex mutex;  // guards told; a leaf lock
  bool told = true;
};

NasAnswers& Answers() {
  static NasAnswers* answers = new NasAnswers;
  return *answers;
}

}  // namespace

void ReportConfirmedUpload(const std::u16string& path, int64_t size) {
  if (Session().dialogWindow == nullptr) return;
  {
    Confirmations& confirmed = Confirmed();
    std::lock_guard<std::mutex> lock(confirmed.mutex);
    confirmed.uploads.push_back(ConfirmedUpload{path, size});
  }
  PostToDialog(WM_UPLOAD_CONFIRMED, 0, 0);
}

std::vector<ConfirmedUpload> TakeConfirmedUploads() {
  Confirmations& confirmed = Confirmed();
  std::lock_guard<std::mutex> lock(confirmed.mutex);
  std::vector<ConfirmedUpload> uploads;
  uploads.swap(confirmed.uploads);
  return uploads;
}

void NoteNasAnswers(bool answers) {
  // Before the drive is up the connect step tells of a NAS that does not
  // answer in its own way.
  if (Session().connectionState.load() != kConnected) return;
  {
    NasAnswers& state = Answers();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.told == answers) return;
    state.told = answers;
  }
  PostToDialog(WM_NAS_ANSWERS, answers ? 1 : 0, 0);
}

void ForgetNasAnswers() {
  NasAnswers& state = Answers();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.told = true;
}

}  // namespace tessory
