/*
 * Builds the tray icon and its context menu. The menu's three actions are forwarded as this
 * object's signals, and a single or double click on the icon also asks for the window. SetState
 * puts the state text in the tooltip and swaps in the warning icon only when the warning flag
 * changes. Refresh relabels the open action with the drive letter and enables it only while
 * connected.
 */
#include "app/desktop/tray_menu.h"

#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

// The program icon with a warning mark in its lower right corner.
QIcon WarningIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = ProgramPixmap(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The red dot takes the lower-right quarter of the icon. At size 32 it is 16 by 16 with its
    // corner at (16, 16). Both pen widths stay at least one pixel at small sizes.
    const int mark = size / 2;
    const QRectF dot(size - mark, size - mark, mark, mark);
    painter.setPen(QPen(Qt::white, qMax(1, size / 16)));
    painter.setBrush(QColor(0xD0, 0x30, 0x20));
    painter.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(QPen(Qt::white, qMax(1, size / 12)));
    painter.drawLine(QPointF(dot.center().x(), dot.top() + mark * 0.25),
                     QPointF(dot.center().x(), dot.top() + mark * 0.6));
    painter.drawPoint(QPointF(dot.center().x(), dot.top() + mark * 0.78));
    // Painting is ended before the pixmap is added to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

TrayMenu::TrayMenu(QObject* parent) : QObject(parent) {
  menu_.setTitle(QStringLiteral("Tessory"));
  menu_.setFont(LabelFont());
  show_ = menu_.addAction(QStringLiteral("실행(&E)"));
  open_ = menu_.addAction(QStringLiteral("Z: 열기(&O)"));
  menu_.addSeparator();
  exit_ = menu_.addAction(QStringLiteral("종료(&X)"));
  // The menu starts disconnected, with the open action disabled and labelled Z.
  Refresh(false, QChar());
  // Forwarded as aboutToShowMenu, which gives a listener the moment to call Refresh before the
  // menu appears.
  connect(&menu_, &QMenu::aboutToShow, this, &TrayMenu::aboutToShowMenu);
  connect(show_, &QAction::triggered, this, &TrayMenu::showRequested);
  connect(open_, &QAction::triggered, this, &TrayMenu::openRequested);
  connect(exit_, &QAction::triggered, this, &TrayMenu::exitRequested);

  icon_.setIcon(ProgramIcon());
  icon_.setToolTip(QString::fromLatin1(kProductName));
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is a single click, so either click shows the window.
            if (reason == QSystemTrayIcon::DoubleClick ||
                reason == QSystemTrayIcon::Trigger) {
              Q_EMIT showRequested();
            }
          });
}

TrayMenu::~TrayMenu() {
  icon_.hide();
  // The menu is detached from the icon before the members are destroyed.
  icon_.setContextMenu(nullptr);
}

void TrayMenu::ShowIcon() { icon_.show(); }

void TrayMenu::SetState(const QString& state, bool warning) {
  icon_.setToolTip(QString::fromLatin1(kProductName) + QLatin1Char('\n') +
                   state);
  // The icon is rebuilt only on a change, because WarningIcon paints six pixmaps on every call.
  if (warning != warning_) {
    warning_ = warning;
    icon_.setIcon(warning ? WarningIcon() : ProgramIcon());
  }
}

void TrayMenu::Refresh(bool connected, QChar driveLetter) {
  if (connected) {
    // When connected the label carries the given letter, e.g. 'Y' gives "Y: 열기(&O)".
    open_->setText(QString(driveLetter) + QStringLiteral(": 열기(&O)"));
    open_->setEnabled(true);
  } else {
    open_->setText(QStringLiteral("Z: 열기(&O)"));
    open_->setEnabled(false);
  }
}

}  // namespace tessory::desktop
