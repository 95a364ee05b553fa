// The help window: one at a time, modeless, a normal window of the desktop
// (its frame moves it), centred on the window it is opened over, with the
// help page in an HTML view and a close button; Esc closes it.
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
  // Opens the window unless one is open (that one is brought forward);
  // false then. Centred on `over` when given.
  static bool Open(QWidget* over = nullptr);
  // The open window, or nullptr.
  static HelpWindow* Current();

  QTextBrowser* browser() const { return browser_; }
  QPushButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  HelpWindow();
  ~HelpWindow() override;

  QTextBrowser* browser_;
  QPushButton* close_;
};

}  // namespace tessory::desktop
