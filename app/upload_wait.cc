/*
 * Each Poll reads the upload queue and prints a line only when its done or waiting count changes;
 * a stop request while files wait abandons them once, and abandoned_ then silences every later
 * Poll.
 */
#include "app/upload_wait.h"

#include "fs/upload/background_queue.h"

namespace tessory::cli {

std::string QueueLine(uint32_t done, uint32_t waiting, uint64_t bytes) {
  // The file being sent counts as one more than done: done 2 and waiting 3 print 3/5.
  return "남은 업로드를 올리는 중: 파일 " + std::to_string(done + 1) + "/" +
         std::to_string(done + waiting) + ", 남은 " + std::to_string(bytes) +
         " bytes (Ctrl-C: 기다리지 않고 종료)";
}

void UploadWait::Poll(bool stopAsked) {
  if (abandoned_) return;
  const BackgroundQueueState state = BackgroundQueueNow();
  if (state.waiting == 0) return;
  if (stopAsked) {
    abandoned_ = true;
    AbandonBackgroundUploads();
    print_("남은 업로드 " + std::to_string(state.waiting) +
           "개는 보관되어 다음 연결 때 올립니다");
    return;
  }
  if (state.waiting != shownWaiting_ || state.done != shownDone_) {
    shownWaiting_ = state.waiting;
    shownDone_ = state.done;
    print_(QueueLine(state.done, state.waiting, state.bytes));
  }
}

}  // namespace tessory::cli
