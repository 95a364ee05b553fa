// The main dialog's uploads: the progress of the one under way, the
// background queue that a disconnect or the exit waits for, and the
// program's exit, which waits for them to end.
#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "fs/upload/background_queue.h"

namespace tessory::desktop {
namespace {

const QString kExitWaitText = QStringLiteral("업로드를 마치고 종료합니다");

}  // namespace

void MainDialog::ApplyTransfer(const QString& file, const QString& percent,
                               int position) {
  // While the exit or the background queue is waited for, the last upload
  // stays in view: it is what the wait is for (its bytes may all be sent
  // while the NAS has not yet taken them).
  if ((exiting_ || QueueInView()) && file.isEmpty()) return;
  file_->setText(file);
  file_->setCursorPosition(0);
  percent_->setText(percent);
  progress_->setValue(position);
  if (!file.isEmpty()) uploadSeen_ = true;
  uploadText_ = file.isEmpty() ? QString() : file + QLatin1Char(' ') + percent;
  Q_EMIT stateChanged();
}

void MainDialog::ApplyUploadQueue(uint32_t done, uint32_t waiting,
                                  uint64_t bytes) {
  queueDone_ = done;
  queueWaiting_ = waiting;
  queueBytes_ = bytes;
  ShowQueueOrStatus();
}

bool MainDialog::QueueInView() const {
  return (disconnecting_ || exitWaitShown_) && !queueAbandoned_ &&
         queueWaiting_ > 0;
}

void MainDialog::ShowQueueOrStatus() {
  if (QueueInView()) {
    if (!queueShown_) {
      // The text takes the drive folder's place: the drive is going.
      queueShown_ = true;
      folder_->hide();
      status_->resize(kWideStatusWidth, status_->height());
    }
    status_->setText(UploadQueueText(queueDone_, queueWaiting_, queueBytes_));
  } else if (queueShown_) {
    // The queue is empty: the usual text returns, the exit's or the
    // controller's; a disconnect's fields are cleared as without the queue.
    queueShown_ = false;
    status_->resize(kStatusWidth, status_->height());
    if (!mountFolder_.isEmpty()) folder_->show();
    status_->setText(exitWaitShown_ ? kExitWaitText : statusText_);
    if (!exiting_) ApplyTransfer(QString(), QString(), 0);
  } else {
    return;
  }
  Q_EMIT stateChanged();
}

void MainDialog::RequestExit(std::function<void()> done) {
  if (exiting_) {
    // Asked again while background uploads are still queued: the exit
    // stops waiting for them; they stay kept for the next connect.
    const BackgroundQueueState queue = BackgroundQueueNow();
    if (queue.waiting > 0) {
      AbandonBackgroundUploads();
      queueAbandoned_ = true;
      queueShown_ = false;
      // The text takes the whole line, as the queue's did.
      folder_->hide();
      status_->resize(kWideStatusWidth, status_->height());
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
      status_->setText(kExitWaitText);
      window()->show();
      window()->raise();
      SetExpanded(true);
      // The closes' background uploads, while files wait, instead.
      ShowQueueOrStatus();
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
