// The main dialog's uploads: the progress of the one under way, and the
// program's exit, which waits for them to end.
#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "fs/upload/background_queue.h"

namespace tessory::desktop {

void MainDialog::ApplyTransfer(const QString& file, const QString& percent,
                               int position) {
  // While the exit waits, the last upload stays in view: it is what the
  // exit waits for (its bytes may all be sent while the NAS has not yet
  // taken them).
  if (exiting_ && file.isEmpty()) return;
  file_->setText(file);
  file_->setCursorPosition(0);
  percent_->setText(percent);
  progress_->setValue(position);
  if (!file.isEmpty()) uploadSeen_ = true;
  uploadText_ = file.isEmpty() ? QString() : file + QLatin1Char(' ') + percent;
  Q_EMIT stateChanged();
}

void MainDialog::RequestExit(std::function<void()> done) {
  if (exiting_) {
    // Asked again while background uploads are still queued: the exit
    // stops waiting for them; they stay kept for the next connect.
    const BackgroundQueueState queue = BackgroundQueueNow();
    if (queue.waiting > 0) {
      AbandonBackgroundUploads();
      status_->setText(QStringLiteral("남은 업로드 %1개는 보관되어 다음 연결 "
                                      "때 올립니다")
                           .arg(queue.waiting));
    }
    return;
  }
  exiting_ = true;
  exitDone_ = std::move(done);
  connect_->setEnabled(false);
  ExitTick();
  if (exiting_) exitTimer_.start();
}

void MainDialog::ExitTick() {
  if (!controller_) return;
  // An attempt under way may still mount: the drive goes as soon as it is
  // there.
  if (controller_->connected() && !disconnectAsked_) {
    disconnectAsked_ = controller_->OnDisconnect();
  }
  if (!controller_->WaitUntilIdle(0)) {
    const BackgroundQueueState queue = BackgroundQueueNow();
    if (queue.waiting > 0) uploadSeen_ = true;
    if (++exitTicks_ == kExitQuietTicks && uploadSeen_) {
      // An upload is finishing: the window says so, and shows which,
      // instead of seeming stuck or gone.
      exitWaitShown_ = true;
      status_->setText(QStringLiteral("업로드를 마치고 종료합니다"));
      window()->show();
      window()->raise();
      SetExpanded(true);
    }
    if (exitWaitShown_ && queue.waiting > 0) {
      // The closes' background uploads: which file of how many, and the
      // bytes left (the file's own progress is in the fields below).
      status_->setText(QStringLiteral("업로드 %1/%2, 남은 %3 bytes")
                           .arg(queue.done + 1)
                           .arg(queue.done + queue.waiting)
                           .arg(queue.bytes));
    }
    return;
  }
  exitTimer_.stop();
  StopWatch();
  notifier_.Flush();
  controller_.reset();
  if (exitDone_) exitDone_();
}

}  // namespace tessory::desktop
