// The main dialog's settings: what a start reads (the switches, the saved
// server, the drive list, the cache folder, the password) and what the
// switches, the cache folder's chooser and a connect write back.
#include <QCoreApplication>
#include <QFileDialog>

#include "app/desktop/autostart_entry.h"
#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "connect/drive_settings.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/text.h"

namespace tessory::desktop {

bool MainDialog::Start() {
  autoStart_->setChecked(settings_.ReadSwitch(kAutoStartKey));
  saveInfo_->setChecked(settings_.ReadSwitch(kSaveInfoKey));
  DriveSettings drive;
  std::string ignored;
  LoadDriveSettings(settings_.path(), false, &drive, &ignored);
  backgroundUploads_->setChecked(drive.backgroundUploads);
  const ServerSettings server = settings_.ReadServer();
  if (!server.url.empty()) host_->setText(QString::fromStdString(server.url));
  if (!server.id.empty()) user_->setText(QString::fromStdString(server.id));
  const QString drivePath = QString::fromStdString(server.drivePath);
  BuildDriveList(drivePath.isEmpty() ? QChar() : drivePath.at(0).toUpper());

  std::u16string folder = Utf8ToUtf16(server.cacheFolder);
  std::u16string refusal;
  if (folder.empty()) {
    folder = DefaultCacheFolder();
    if (!AdoptCacheFolder(folder, &refusal)) {
      ShowFatal(QStringLiteral(
                    "Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.\n지정된 "
                    "경로에 폴더가 있는지 확인하시기 바랍니다.\n") +
                FromU16(refusal));
      return false;
    }
  } else if (!AdoptCacheFolder(folder, &refusal)) {
    // Not the program's own, or not to be made: left alone; the connect
    // step says why.
    folder = Utf8ToUtf16(server.cacheFolder);
  }
  cacheFolder_ = folder;
  cache_->setText(FromU16(cacheFolder_));
  cache_->setCursorPosition(0);
  // Every start begins with an empty cache (only a folder that carries the
  // program's marker is ever emptied).
  if (refusal.empty()) WipeCacheFolder(true);

  ReadPasswordThenMaybeConnect();
  return true;
}

void MainDialog::BuildDriveList(QChar preferred) {
  drives_->clear();
  int chosen = -1;
  for (char16_t letter = u'D'; letter <= u'Z'; ++letter) {
    if (DokanIsDriveInUse(letter)) continue;
    drives_->addItem(QString(QChar(letter)) + QStringLiteral(":\\"));
    if (chosen < 0 && QChar(letter) == preferred) chosen = drives_->count() - 1;
  }
  if (chosen < 0) chosen = drives_->count() - 1;
  drives_->setCurrentIndex(chosen);
}

void MainDialog::ReadPasswordThenMaybeConnect() {
  const QString user = user_->text();
  auto connectIfAuto = [this] {
    if (autoStartMode_) OnConnect();
  };
  if (user.isEmpty()) {
    // Nothing saved to log in with: auto start has nothing to do.
    if (autoStartMode_) {
      HoldAutoStart(QStringLiteral("저장된 접속정보가 없어 자동 연결하지 않음"),
                    false);
    }
    return;
  }
  QPointer<MainDialog> self(this);
  setup_.readPassword(user, [self, connectIfAuto](const SecretAnswer& answer) {
    if (!self) return;
    if (answer.found) self->password_->setText(answer.password);
    if (self->autoStartMode_ && !answer.found) {
      // Never an empty password in its place: the NAS would refuse it,
      // and some ban the address after a few refusals.
      self->HoldAutoStart(
          answer.answered
              ? QStringLiteral("저장된 암호가 없어 자동 연결하지 않음")
              : QStringLiteral("보안 저장소가 잠겨 있어 자동 연결 대기 중"),
          !answer.answered);
      return;
    }
    if (!answer.answered && self->saveInfo_->isChecked() &&
        !self->autoStartMode_) {
      self->TellSecretStoreRefused(answer.error);
    }
    connectIfAuto();
  });
}

void MainDialog::SavePassword(const QString& user, const QString& password) {
  if (user.isEmpty()) return;
  QPointer<MainDialog> self(this);
  secrets_.Write(user, password, [self](const SecretAnswer& answer) {
    if (self && !answer.answered) self->TellSecretStoreRefused(answer.error);
  });
}

void MainDialog::TellSecretStoreRefused(const QString& why) {
  if (secretRefusalTold_) return;
  secretRefusalTold_ = true;
  ShowMessage(QStringLiteral(
                  "암호를 보관할 보안 저장소(Secret Service)가 응답하지 않아 "
                  "암호는 저장되지 않았습니다.\n다른 접속정보는 저장되며, "
                  "암호는 연결할 때마다 입력하시기 바랍니다.") +
              (why.isEmpty() ? QString() : QStringLiteral("\n(") + why + ")"));
}

void MainDialog::OnSaveInfoToggled() {
  if (saveInfo_->isChecked()) {
    settings_.WriteSwitch(kSaveInfoKey, true);
    if (connected()) {
      ServerSettings server;
      server.url = Utf16ToUtf8(lastInputs_.hostLabel);
      server.id = Utf16ToUtf8(lastInputs_.user);
      server.drivePath = drives_->currentText().toStdString();
      server.cacheFolder = Utf16ToUtf8(cacheFolder_);
      settings_.WriteServer(server);
      SavePassword(FromU16(lastInputs_.user), FromU16(lastInputs_.password));
    }
    return;
  }
  settings_.WriteSwitch(kSaveInfoKey, false);
  // Forgets what was saved, the password with it; the fields stay.
  const QString savedUser =
      QString::fromStdString(settings_.Read(kServerSection, kIdKey));
  settings_.DeleteSection(kServerSection);
  for (const QString& user : {savedUser, user_->text()}) {
    if (!user.isEmpty()) secrets_.Remove(user, {});
  }
}

void MainDialog::OnBackgroundUploadsToggled() {
  // Read by the next connect; a drive mounted now keeps its way.
  settings_.Write("drive", {{"background_uploads",
                             backgroundUploads_->isChecked() ? "yes" : "no"}});
}

void MainDialog::OnAutoStartToggled() {
  const bool on = autoStart_->isChecked();
  settings_.WriteSwitch(kAutoStartKey, on);
  if (on) {
    WriteAutostartEntry(QCoreApplication::applicationFilePath().toStdString());
  } else {
    RemoveAutostartEntry();
  }
}

void MainDialog::Browse() {
  QFileDialog* chooser = new QFileDialog(
      this, QStringLiteral("[Quelta Tessory] 캐쉬 폴더를 선택합니다."));
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setFileMode(QFileDialog::Directory);
  chooser->setOption(QFileDialog::ShowDirsOnly, true);
  connect(chooser, &QFileDialog::fileSelected, this,
          &MainDialog::ChooseCacheFolder);
  chooser->open();
}

void MainDialog::ChooseCacheFolder(const QString& chosen) {
  if (chosen.isEmpty()) return;
  QString folder = chosen;
  if (!folder.endsWith('/')) folder += '/';
  folder += QString::fromLatin1(kCacheFolderName);
  // Made at the next connect.
  cacheFolder_ = ToU16(folder);
  cache_->setText(folder);
  cache_->setCursorPosition(0);
}

void MainDialog::HoldAutoStart(const QString& why, bool askAgain) {
  autoStartMode_ = false;
  if (controller_) controller_->SetAutoStartMode(false);
  autoStartHeld_ = why;
  status_->setText(why);
  status_->resize(kWideStatusWidth, status_->height());
  status_->setToolTip(
      askAgain ? QStringLiteral("보안 저장소(Secret Service)에서 암호를 읽지 "
                                "못했습니다. 저장소의 잠금이 풀리면 다시 "
                                "읽어 연결합니다. 암호를 입력하고 연결할 "
                                "수도 있습니다.")
               : QString());
  Q_EMIT showRequested();
  Q_EMIT stateChanged();
  notifier_.Tell(NotifiedEvent::kCannotLogIn, why);
  if (askAgain) passwordRetry_.start();
}

void MainDialog::RetryPassword() {
  // The user has taken over, or the wait is over.
  if (autoStartHeld_.isEmpty() || !password_->text().isEmpty() ||
      !connect_->isEnabled() || exiting_) {
    passwordRetry_.stop();
    return;
  }
  if (passwordRetryReading_) return;
  passwordRetryReading_ = true;
  QPointer<MainDialog> self(this);
  setup_.readPassword(user_->text(), [self](const SecretAnswer& answer) {
    if (self) self->passwordRetryReading_ = false;
    if (!self || !answer.found || self->autoStartHeld_.isEmpty() ||
        !self->password_->text().isEmpty() || !self->connect_->isEnabled()) {
      return;
    }
    self->passwordRetry_.stop();
    self->password_->setText(answer.password);
    // Connected as auto start would have: no message box, no folder window.
    self->autoStartMode_ = true;
    self->controller_->SetAutoStartMode(true);
    self->OnConnect();
  });
}

}  // namespace tessory::desktop
