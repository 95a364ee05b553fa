/*
 * Keeps at most one help window through a file-wide pointer that the constructor sets and that
 * closeEvent and the destructor clear, so Open either raises the recorded window or makes a new
 * one. A window deletes itself on close. It shows the page HelpPagePath finds or, when that file
 * is missing, a line with the path tried, and it paints its own title strip, frame, title and
 * version around controls at fixed pixel places.
 */
#include "app/desktop/help_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QUrl>

#include "app/desktop/skin.h"

namespace tessory::desktop {
namespace {

// The window's size and places, in pixels (the dialog-unit layout at the
// usual 1.5 x 1.625 pixels per unit).
constexpr int kWidth = 675;
constexpr int kHeight = 645;
constexpr int kTitleHeight = 39;
const QRect kBrowserRect(10, 44, 654, 562);
const QRect kCloseRect(552, 613, 112, 27);

// Cleared at close, before the deferred delete, so an Open right after a close makes a new window
// even while the old one awaits deletion.
HelpWindow* openWindow = nullptr;  // GUI thread only

}  // namespace

QString HelpPagePath() {
  const QString folder = QCoreApplication::applicationDirPath();
  const QString beside = folder + "/" + QString::fromLatin1(kHelpPageName);
  const QString installed =
      folder + "/../share/tessory/" + QString::fromLatin1(kHelpPageName);
  // The copy beside the program wins when it exists, and also when neither exists, so the
  // missing-page text names that path. Otherwise, with the program in /usr/bin,
  // /usr/bin/../share/tessory/help_Tessory.html is canonicalised to
  // /usr/share/tessory/help_Tessory.html.
  if (QFileInfo::exists(beside) || !QFileInfo::exists(installed)) return beside;
  return QFileInfo(installed).canonicalFilePath();
}

bool HelpWindow::Open(QWidget* over) {
  if (openWindow != nullptr) {
    openWindow->raise();
    openWindow->activateWindow();
    return false;
  }
  auto* window = new HelpWindow;
  if (over != nullptr) {
    // The frame geometry of the top-level window of `over`, frame included; the help window's own
    // size is centred on it.
    const QRect around = over->window()->frameGeometry();
    QRect placed(QPoint(), window->size());
    placed.moveCenter(around.center());
    window->move(placed.topLeft());
  }
  window->show();
  return true;
}

HelpWindow* HelpWindow::Current() { return openWindow; }

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window) {
  openWindow = this;
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Quelta Tessory 도움말"));
  setWindowIcon(ProgramIcon());
  setFixedSize(kWidth, kHeight);
  setFont(LabelFont());

  browser_ = new QTextBrowser(this);
  browser_->setGeometry(kBrowserRect);
  browser_->setOpenExternalLinks(true);
  const QString page = HelpPagePath();
  if (QFileInfo::exists(page)) {
    browser_->setSource(QUrl::fromLocalFile(page));
  } else {
    browser_->setHtml(
        QStringLiteral("<p>도움말 파일을 찾을 수 없습니다.</p><p>") +
        page.toHtmlEscaped() + QStringLiteral("</p>"));
  }

  close_ = new QPushButton(QStringLiteral("도움말 닫기"), this);
  close_->setGeometry(kCloseRect);
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

HelpWindow::~HelpWindow() {
  // Clears the pointer only while it is still this window, so a newer window opened after this one
  // closed keeps its place.
  if (openWindow == this) openWindow = nullptr;
}

void HelpWindow::closeEvent(QCloseEvent* event) {
  openWindow = nullptr;
  event->accept();
}

void HelpWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kGround);
  DrawTitleStrip(painter, width(), kTitleHeight - 1);
  DrawFrame(painter, rect());
  painter.setFont(LabelFont());
  painter.setPen(kText);
  // The title and version rects are fixed pixel places within kWidth.
  painter.drawText(QRect(37, 13, 400, 14), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("Quelta Tessory 도움말"));
  painter.drawText(QRect(632, 13, 40, 14), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("v") + QString::fromLatin1(kVersionText));
}

// Esc goes through close(), so closeEvent clears the pointer; every other key goes to QWidget.
void HelpWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tessory::desktop
