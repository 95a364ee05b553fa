// Telling the front end about uploads that did not reach the NAS.
#include <mutex>

#include "fs/session/messages.h"
#include "fs/session/mount_session.h"
#include "fs/upload/pending_uploads.h"

namespace tessory {
namespace {

// Failure notices wait here between the thread that reports them and the one that takes them for
// display. Reporting appends to the list and taking empties it.
struct Failures {
  std::mutex mutex;  // guards reported; a leaf lock
  std::vector<UploadFailure> reported;
};

Failures& Reported() {
  // The object is allocated once and never freed, so it stays usable for as long as the process
  // runs.
  static Failures* failures = new Failures;
  return *failures;
}

}  // namespace

void ReportUploadFailure(const std::u16string& remotePath, bool kept) {
  {
    Failures& failures = Reported();
    std::lock_guard<std::mutex> lock(failures.mutex);
    failures.reported.push_back(UploadFailure{remotePath, kept});
  }
  // The post happens after the lock is released, so the lock is held only while appending.
  PostToDialog(WM_UPLOAD_FAILED, 0, 0);
}

std::vector<UploadFailure> TakeUploadFailures() {
  Failures& failures = Reported();
  std::lock_guard<std::mutex> lock(failures.mutex);
  std::vector<UploadFailure> taken;
  // Swapping empties the shared list in the same step, so each failure is handed out once.
  taken.swap(failures.reported);
  return taken;
}

std::u16string UploadFailureText(const UploadFailure& failure) {
  // kept selects between the two messages, and only the first has a second line.
  if (failure.kept) {
    return u"NAS에 파일을 올리지 못했습니다: " + failure.remotePath +
           u"\n내용은 보관되어 다음 연결 때 다시 올립니다.";
  }
  return u"NAS에 파일을 올리지 못했고 내용을 보관하지도 못했습니다: " +
         failure.remotePath;
}

}  // namespace tessory
