// The question box about a NAS certificate never seen: asked from another
// thread as the connection thread asks, its fingerprint in groups, and only
// "승인" accepting.
#include "app/desktop/certificate_question.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/desktop/desktop_test_support.h"

namespace tessory::desktop {
namespace {

ftp::Refusal NewCertificate() {
  ftp::Refusal refusal;
  refusal.kind = ftp::RefusalKind::kNewCertificate;
  refusal.nas = "nas1.example:21";
  refusal.fingerprint =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  return refusal;
}

// What the box showed, read when it was open.
struct Seen {
  QString text;
  QString defaultButton;
};

TEST(CertificateQuestionTest, OnlyAcceptingTrustsTheCertificate) {
  struct Case {
    const char* press;  // a button's text, or null for Escape
    bool accepted;
  };
  const Case cases[] = {{"승인", true}, {"거부", false}, {nullptr, false}};
  QWidget window;
  window.show();
  const CertificateQuestion ask = DesktopCertificateQuestion(&window);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press != nullptr ? c.press : "Escape");
    // The box runs its own event loop on this thread: it is answered from
    // a timer inside that loop.
    Seen seen;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      answerer.stop();
      seen.text = box->text();
      seen.defaultButton = box->defaultButton()->text();
      if (c.press == nullptr) {
        box->reject();
        return;
      }
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QString::fromUtf8(c.press)) button->click();
      }
    });
    answerer.start(20);
    std::atomic<int> answer{-1};
    std::thread connection([&] { answer = ask(NewCertificate()) ? 1 : 0; });
    EXPECT_TRUE(WaitUntil([&] { return answer != -1; }, 10000));
    connection.join();
    EXPECT_EQ(answer, c.accepted ? 1 : 0);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("nas1.example:21")));
    EXPECT_TRUE(seen.text.contains(QStringLiteral("0123 4567 89ab cdef")));
    EXPECT_TRUE(seen.text.contains(QStringLiteral("승인하시겠습니까")));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("거부"));
  }
}

}  // namespace
}  // namespace tessory::desktop
