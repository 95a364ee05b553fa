// The main dialog's watch over a mounted drive: its folder shown beside the
// status, the NAS's FTP port tried now and then so that a NAS lost while
// mounted is shown (the status, the tray) and told (a notification), as is
// its return; and the state in words for the tray.
#include <QDir>

#include "app/desktop/main_dialog.h"
#include "app/desktop/main_dialog_parts.h"
#include "fs/session/mount_session.h"

namespace tessory::desktop {
namespace {

// A try of the NAS's port that has not connected by then counts as failed.
constexpr int kProbeTimeoutMs = 5000;

const QString kUnreachable = QStringLiteral("NAS에 연결할 수 없음");

// The folder as the user knows it: the home folder as "~".
QString ShortFolder(const QString& folder) {
  const QString home = QDir::homePath();
  if (folder == home) return QStringLiteral("~");
  if (folder.startsWith(home + QLatin1Char('/'))) {
    return QStringLiteral("~") + folder.mid(home.size());
  }
  return folder;
}

}  // namespace

void MainDialog::StartWatch() {
  nasUnreachable_ = false;
  ShowFolder();
  probeTimer_.start();
  Q_EMIT stateChanged();
}

void MainDialog::StopWatch() {
  probeTimer_.stop();
  if (probe_ != nullptr) {
    probe_->abort();
    probe_->deleteLater();
    probe_ = nullptr;
  }
  const bool changed = nasUnreachable_ || !mountFolder_.isEmpty();
  nasUnreachable_ = false;
  mountFolder_.clear();
  uploadText_.clear();
  folder_->hide();
  if (changed) Q_EMIT stateChanged();
}

void MainDialog::ShowFolder() {
  const QString shown = folder_->fontMetrics().elidedText(
      ShortFolder(mountFolder_), Qt::ElideMiddle, folder_->width() - 4);
  folder_->setText(QStringLiteral("<a href=\"open\">") + shown.toHtmlEscaped() +
                   QStringLiteral("</a>"));
  folder_->setToolTip(mountFolder_);
  folder_->show();
}

void MainDialog::Probe() {
  if (probe_ != nullptr || !connected()) return;
  // The NAS as the lookup found it for this connection.
  const MountSession& session = Session();
  const QString host = FromU16(session.ftpServerName);
  const int port = session.ftpPort;
  if (host.isEmpty() || port <= 0 || port > 65535) return;
  QTcpSocket* probe = new QTcpSocket(this);
  probe_ = probe;
  connect(probe, &QTcpSocket::connected, this, [this, probe] {
    if (probe_ == probe) ProbeAnswered(true);
  });
  connect(probe, &QTcpSocket::errorOccurred, this, [this, probe] {
    if (probe_ == probe) ProbeAnswered(false);
  });
  QTimer::singleShot(kProbeTimeoutMs, probe, [this, probe] {
    if (probe_ == probe) ProbeAnswered(false);
  });
  probe->connectToHost(host, static_cast<quint16>(port));
}

void MainDialog::ProbeAnswered(bool reachable) {
  probe_->abort();
  probe_->deleteLater();
  probe_ = nullptr;
  if (!connected() || reachable != nasUnreachable_) return;
  nasUnreachable_ = !reachable;
  // The queue a disconnect waits for stays in view; the notification tells.
  const bool showStatus = !QueueInView();
  if (nasUnreachable_) {
    if (showStatus) status_->setText(kUnreachable);
    notifier_.Tell(NotifiedEvent::kNasLost,
                   QStringLiteral("드라이브 폴더: ") + mountFolder_);
  } else {
    if (showStatus) status_->setText(FromU16(kStatusConnected));
    notifier_.Tell(NotifiedEvent::kNasBack,
                   QStringLiteral("드라이브 폴더: ") + mountFolder_);
  }
  Q_EMIT stateChanged();
}

QString MainDialog::StateText() const {
  if (!autoStartHeld_.isEmpty()) return autoStartHeld_;
  // The drive is going: the queue it waits for, as the status shows it.
  if (QueueInView()) {
    return UploadQueueText(queueDone_, queueWaiting_, queueBytes_);
  }
  if (mountFolder_.isEmpty() || !connected()) return status_->text();
  QString text = (nasUnreachable_ ? kUnreachable : FromU16(kStatusConnected)) +
                 QLatin1Char('\n') + mountFolder_;
  if (!uploadText_.isEmpty()) {
    text += QStringLiteral("\n업로드 중: ") + uploadText_;
  }
  return text;
}

}  // namespace tessory::desktop
