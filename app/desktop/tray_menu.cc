#include "app/desktop/tray_menu.h"

#include "app/desktop/skin.h"

namespace tessory::desktop {

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {
  menu_.setTitle(QStringLiteral("Tessory"));
  menu_.setFont(LabelFont());
  show_ = menu_.addAction(QStringLiteral("실행(&E)"));
  open_ = menu_.addAction(QStringLiteral("Z: 열기(&O)"));
  menu_.addSeparator();
  exit_ = menu_.addAction(QStringLiteral("종료(&X)"));
  Refresh(false, QChar());
  connect(&menu_, &QMenu::aboutToShow, this, &TrayMenu::aboutToShowMenu);
  connect(show_, &QAction::triggered, this, &TrayMenu::showRequested);
  connect(open_, &QAction::triggered, this, &TrayMenu::openRequested);
  connect(exit_, &QAction::triggered, this, &TrayMenu::exitRequested);

  icon_.setIcon(ProgramIcon());
  icon_.setToolTip(QString::fromLatin1(kProductName));
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick ||
                reason == QSystemTrayIcon::Trigger) {
              Q_EMIT showRequested();
            }
          });
}

TrayMenu::~TrayMenu() {
  icon_.hide();
  icon_.setContextMenu(nullptr);
}

void TrayMenu::ShowIcon() { icon_.show(); }

void TrayMenu::Refresh(bool connected, QChar driveLetter) {
  if (connected) {
    open_->setText(QString(driveLetter) + QStringLiteral(": 열기(&O)"));
    open_->setEnabled(true);
  } else {
    open_->setText(QStringLiteral("Z: 열기(&O)"));
    open_->setEnabled(false);
  }
}

}  // namespace tessory::desktop
