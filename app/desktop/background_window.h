// The top-level window: the splash for its first 2,000 ms, then the host of
// the main dialog; the owner of the tray icon. Closing it does nothing: the
// tray menu's exit (or, without a tray, the same menu from the title bar)
// is the way out. It is hidden only where a tray (a status notifier host or
// a system tray) can bring it back. F1 opens the help window.
#pragma once

#include <QPoint>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/desktop/main_dialog.h"
#include "app/desktop/tray_menu.h"

namespace tessory::desktop {

inline constexpr int kSplashMs = 2000;

class BackgroundWindow final : public QWidget {
  Q_OBJECT
 public:
  // `setup` goes to the main dialog when it is made. `quit` ends the
  // program once the exit has unmounted (by default QCoreApplication::exit,
  // which, unlike quit, does not ask the windows, and this one refuses to
  // close).
  BackgroundWindow(MainDialog::Setup setup, std::function<void()> quit = {});
  ~BackgroundWindow() override;

  // Shows the splash and starts its timer.
  void Start();
  // The timer's work: makes the main dialog (auto-start mode: hides the
  // window where a tray can bring it back; without one it stays shown).
  void ShowDialog();
  MainDialog* dialog() const { return dialog_; }
  TrayMenu* tray() { return &tray_; }
  bool hiddenToTray() const { return hiddenToTray_; }

  // The tray's show, and a second start's: from hidden or minimised back to
  // the front. `activationToken`: the second start's XDG_ACTIVATION_TOKEN
  // (Wayland's xdg-activation), which lets the compositor give this window
  // the focus; may be empty.
  void ShowFromTray(const QString& activationToken = QString());
  // Opens the help window centred on this one.
  void OpenHelp();
  // The hide button: into the tray where one exists; otherwise the tray's
  // menu opens under the button, so its actions stay within reach.
  void HideToTray();
  // The tray's exit.
  void Exit();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainDialog::Setup setup_;
  std::function<void()> quit_;
  TrayMenu tray_;
  MainDialog* dialog_ = nullptr;
  QTimer splashTimer_;
  bool hiddenToTray_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace tessory::desktop
