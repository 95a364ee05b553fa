// The main dialog's connect flow: a connect's inputs handed to the
// controller, and the controller's status, controls and drive applied.
#include <QTimer>

#include "app/desktop/certificate_question.h"
#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"

namespace tessory::desktop {

void MainDialog::OnConnect() {
  if (!controller_ || exiting_) return;
  ConnectInputs inputs;
  inputs.hostLabel = ToU16(host_->text());
  inputs.user = ToU16(user_->text());
  inputs.password = ToU16(password_->text());
  const QString drive = drives_->currentText();
  inputs.driveLetter = drive.isEmpty() ? 0 : drive.at(0).unicode();
  inputs.cacheFolder = cacheFolder_;
  inputs.drive.backgroundUploads = backgroundUploads_->isChecked();
  // A NAS certificate never seen is asked about in a box of its own.
  inputs.askAboutCertificate = DesktopCertificateQuestion(this);
  inputs.howToAcceptCertificate = HowToAcceptInTheDialog();
  const bool wasAuto = autoStartMode_;
  autoStartMode_ = false;  // the first attempt ends it, whatever its outcome
  if (!controller_->OnConnect(inputs)) return;
  passwordRetry_.stop();
  if (!autoStartHeld_.isEmpty()) {
    autoStartHeld_.clear();
    status_->resize(kStatusWidth, status_->height());
    status_->setToolTip(QString());
  }
  lastInputs_ = inputs;
  driveLetter_ = QChar(inputs.driveLetter);
  uploadSeen_ = false;
  if (saveInfo_->isChecked() && !wasAuto) {
    ServerSettings server;
    server.url = host_->text().toStdString();
    server.id = user_->text().toStdString();
    server.drivePath = drive.toStdString();
    server.cacheFolder = Utf16ToUtf8(cacheFolder_);
    settings_.WriteServer(server);
    SavePassword(user_->text(), password_->text());
  }
}

void MainDialog::OnDisconnect() {
  if (!controller_ || !controller_->OnDisconnect()) return;
  // The unmount waits for the closes' background uploads: while files
  // wait, the status shows them.
  disconnecting_ = true;
  ShowQueueOrStatus();
}

void MainDialog::ApplyStatus(const QString& text) {
  statusText_ = text;
  if (exitWaitShown_) return;  // the exit's own text stays
  if (QueueInView()) return;   // and the queue's, while files wait
  // While mounted, an unreachable NAS stays in view.
  if (nasUnreachable_ && connected()) return;
  status_->setText(text);
  Q_EMIT stateChanged();
}

void MainDialog::ApplyControl(Control control, bool enabled) {
  switch (control) {
    case Control::kConnect:
      connect_->setEnabled(enabled);
      // The attempt or the mount has ended, and with it the queue's wait
      // (a queue cut short is told nothing more).
      if (enabled) {
        StopWatch();
        disconnecting_ = false;
        queueAbandoned_ = false;
        queueDone_ = queueWaiting_ = 0;
        queueBytes_ = 0;
        ShowQueueOrStatus();
      }
      break;
    case Control::kDisconnect:
      disconnect_->setEnabled(enabled);
      break;
    case Control::kInputs:
      for (QWidget* widget :
           QList<QWidget*>{host_, user_, password_, drives_, browse_}) {
        widget->setEnabled(enabled);
      }
      break;
  }
}

void MainDialog::ApplyDriveAppeared(const QString& folder, bool openWindow) {
  mountFolder_ = folder;
  StartWatch();
  if (!openWindow) return;
  QTimer::singleShot(kOpenFolderDelayMs, this, [this, folder] {
    if (!exiting_) setup_.openFolder(folder);
  });
}

void MainDialog::OpenDriveFolder() {
  if (!connected() || driveLetter_.isNull()) return;
  setup_.openFolder(FromU16(DokanMountFolder(driveLetter_.unicode())));
}

void MainDialog::ApplyUploadFailure(const QString& text) {
  ShowMessage(text);
  // The window is usually hidden: the desktop tells it too.
  notifier_.Tell(NotifiedEvent::kUploadKept, text);
}

}  // namespace tessory::desktop
