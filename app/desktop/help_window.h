// The help window: one at a time, modeless, with a drawn title bar that
// moves it, the help page in an HTML view, and a close button.
#pragma once

#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QTextBrowser>
#include <QWidget>

namespace tessory::desktop {

inline constexpr char kHelpPageName[] = "help_Tessory.html";

// The help page beside the program, else in the installed data folder
// (<prefix>/share/tessory); the first of the two when neither exists.
QString HelpPagePath();

class HelpWindow final : public QWidget {
  Q_OBJECT
 public:
  // Opens the window unless one is open; false (and nothing else) then.
  static bool Open();
  // The open window, or nullptr.
  static HelpWindow* Current();

  QTextBrowser* browser() const { return browser_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  HelpWindow();
  ~HelpWindow() override;

  QTextBrowser* browser_;
  QPushButton* close_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace tessory::desktop
