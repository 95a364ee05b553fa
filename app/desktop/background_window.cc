#include "app/desktop/background_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "app/desktop/help_window.h"
#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

bool IsRefusedKey(const QEvent* event) {
  if (event->type() != QEvent::KeyPress &&
      event->type() != QEvent::KeyRelease &&
      event->type() != QEvent::ShortcutOverride) {
    return false;
  }
  const int key = static_cast<const QKeyEvent*>(event)->key();
  return key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Escape || key == Qt::Key_Hangul;
}

bool IsHelpKey(const QEvent* event) {
  return event->type() == QEvent::KeyPress &&
         static_cast<const QKeyEvent*>(event)->key() == Qt::Key_F1;
}

}  // namespace

BackgroundWindow::BackgroundWindow(MainDialog::Setup setup,
                                   std::function<void()> quit)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      setup_(std::move(setup)),
      quit_(quit ? std::move(quit) : [] { QCoreApplication::exit(0); }) {
  setWindowTitle(QString::fromLatin1(kProductName));
  setWindowIcon(ProgramIcon());
  setFixedSize(kDialogWidth, kCollapsedHeight);
  setAttribute(Qt::WA_OpaquePaintEvent);
  splashTimer_.setSingleShot(true);
  splashTimer_.setInterval(kSplashMs);
  connect(&splashTimer_, &QTimer::timeout, this, &BackgroundWindow::ShowDialog);
  connect(&tray_, &TrayMenu::aboutToShowMenu, this, [this] {
    tray_.Refresh(dialog_ && dialog_->connected(),
                  dialog_ ? dialog_->driveLetter() : QChar());
  });
  connect(&tray_, &TrayMenu::showRequested, this, [this] { ShowFromTray(); });
  connect(&tray_, &TrayMenu::openRequested, this, [this] {
    if (dialog_) dialog_->OpenDriveFolder();
  });
  connect(&tray_, &TrayMenu::exitRequested, this, &BackgroundWindow::Exit);
  // Enter, Escape and the Hangul key do nothing anywhere in the window.
  qApp->installEventFilter(this);
}

BackgroundWindow::~BackgroundWindow() { qApp->removeEventFilter(this); }

void BackgroundWindow::Start() {
  tray_.ShowIcon();
  show();
  splashTimer_.start();
}

void BackgroundWindow::ShowDialog() {
  if (dialog_) return;
  splashTimer_.stop();
  const bool autoStart = setup_.autoStart;
  dialog_ = new MainDialog(setup_, this);
  dialog_->move(0, 0);
  connect(dialog_, &MainDialog::hideRequested, this,
          &BackgroundWindow::HideToTray);
  connect(dialog_, &MainDialog::fatal, this, [this] { quit_(); });
  connect(dialog_, &MainDialog::showRequested, this,
          [this] { ShowFromTray(); });
  connect(dialog_, &MainDialog::helpRequested, this,
          &BackgroundWindow::OpenHelp);
  connect(dialog_, &MainDialog::stateChanged, this, [this] {
    tray_.SetState(dialog_->StateText(), dialog_->nasUnreachable());
  });
  dialog_->show();
  // Without a tray a hidden or minimised window could not be found again
  // (a desktop without a panel shows neither): it stays shown.
  if (autoStart && QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
    hiddenToTray_ = true;
  }
  dialog_->Start();
  tray_.SetState(dialog_->StateText(), dialog_->nasUnreachable());
}

void BackgroundWindow::ShowFromTray(const QString& activationToken) {
  // Wayland gives the focus only to a window that shows a token from the
  // start the user made: Qt's Wayland platform reads this variable at the
  // activation below (and clears it). On X11 the window manager is asked
  // to activate the window (_NET_ACTIVE_WINDOW); Qt 6.4 has no public way
  // to hand it the second start's startup id.
  if (!activationToken.isEmpty() &&
      QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) {
    qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
  }
  if (hiddenToTray_ || !isVisible()) {
    show();
    hiddenToTray_ = false;
  }
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  if (windowHandle()) windowHandle()->requestActivate();
}

void BackgroundWindow::OpenHelp() { HelpWindow::Open(this); }

void BackgroundWindow::HideToTray() {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
    hiddenToTray_ = true;
    return;
  }
  tray_.Refresh(dialog_ && dialog_->connected(),
                dialog_ ? dialog_->driveLetter() : QChar());
  tray_.menu()->popup(
      mapToGlobal(MainDialog::HideButtonRect().bottomLeft() + QPoint(0, 2)));
}

void BackgroundWindow::Exit() {
  if (!dialog_) {
    quit_();
    return;
  }
  dialog_->RequestExit(quit_);
}

void BackgroundWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!dialog_) DrawSplash(painter, rect());
}

void BackgroundWindow::closeEvent(QCloseEvent* event) {
  // Alt+F4 and the close command: the tray's exit is the way out.
  event->ignore();
}

void BackgroundWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }

bool BackgroundWindow::eventFilter(QObject* watched, QEvent* event) {
  if (IsRefusedKey(event) || IsHelpKey(event)) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->window() == this) {
      if (event->type() == QEvent::KeyPress && IsHelpKey(event)) OpenHelp();
      event->accept();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void BackgroundWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  dragOffset_ = event->globalPosition().toPoint() - pos();
}

void BackgroundWindow::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) move(event->globalPosition().toPoint() - dragOffset_);
}

void BackgroundWindow::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace tessory::desktop
