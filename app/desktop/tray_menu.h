// The tray icon and its menu "Tessory": show the window, open the drive's
// folder, exit. Where no tray exists the same menu is offered from the
// window's own title bar (background_window.h).
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace tessory::desktop {

class TrayMenu final : public QObject {
  Q_OBJECT
 public:
  explicit TrayMenu(QObject* parent = nullptr);
  ~TrayMenu() override;

  // Shows the icon (where a tray exists; Qt adds it again when the tray
  // host restarts).
  void ShowIcon();
  // Sets the open item for the connection state: "X: 열기(&O)" enabled
  // with the drive's letter when connected, "Z: 열기(&O)" greyed when not.
  void Refresh(bool connected, QChar driveLetter);
  // The tooltip: the program's name and `state` (the dialog's StateText);
  // while `warning`, the icon carries a warning mark.
  void SetState(const QString& state, bool warning);

  QMenu* menu() { return &menu_; }
  QAction* showAction() const { return show_; }
  QAction* openAction() const { return open_; }
  QAction* exitAction() const { return exit_; }
  QSystemTrayIcon* icon() { return &icon_; }

 Q_SIGNALS:
  // Before the menu opens, so that its owner can call Refresh.
  void aboutToShowMenu();
  void showRequested();
  void openRequested();
  void exitRequested();

 private:
  QMenu menu_;
  QAction* show_;
  QAction* open_;
  QAction* exit_;
  QSystemTrayIcon icon_;
  bool warning_ = false;
};

}  // namespace tessory::desktop
