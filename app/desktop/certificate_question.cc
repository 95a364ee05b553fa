/*
 * Builds and asks the trust question for an unseen NAS certificate. CertificateQuestionHtml
 * escapes the plain question text and wraps its grouped fingerprint in a monospace span.
 * AskAboutCertificate shows that text in a modal box. DesktopCertificateQuestion returns the
 * callable the connection thread uses: already on the parent's thread, it runs the box directly;
 * otherwise it posts the box to that thread and blocks until it is answered.
 */
#include "app/desktop/certificate_question.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QThread>

#include "app/desktop/main_dialog.h"
#include "app/desktop/skin.h"
#include "platform/wininet/ftp_tls.h"

namespace tessory::desktop {
namespace {

QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString CertificateQuestionHtml(const ftp::Refusal& refusal) {
  QString html = FromU16(CertificateQuestionText(refusal)).toHtmlEscaped();
  const QString grouped =
      QString::fromStdString(ftp::GroupedFingerprint(refusal.fingerprint));
  // The fingerprint in two lines of eight groups, in a fixed-width font.
  QString shown = grouped;
  // Groups are four hex digits plus a blank, so index 39 is the eighth blank. For a 64-digit
  // fingerprint (79 characters) that break splits 8 groups from 8.
  if (shown.size() > 40) shown.replace(39, 1, QStringLiteral("<br>"));
  // Hex digits and blanks pass through escaping unchanged, so the grouped text is still found, and
  // the span added after escaping stays markup.
  html.replace(grouped, QStringLiteral("<span style=\"font-family: monospace; "
                                       "font-size: 14px\">") +
                            shown + QStringLiteral("</span>"));
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return html;
}

bool AskAboutCertificate(QWidget* parent, const ftp::Refusal& refusal) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kMessageCaption),
                  CertificateQuestionHtml(refusal), QMessageBox::NoButton,
                  parent);
  box.setTextFormat(Qt::RichText);
  box.setFont(LabelFont());
  QPushButton* accept =
      box.addButton(QStringLiteral("승인"), QMessageBox::YesRole);
  QPushButton* refuse =
      box.addButton(QStringLiteral("거부"), QMessageBox::NoRole);
  // Enter and Escape both fall on 거부, so only a click on 승인 makes clickedButton equal accept.
  box.setDefaultButton(refuse);
  box.setEscapeButton(refuse);
  box.exec();
  return box.clickedButton() == accept;
}

CertificateQuestion DesktopCertificateQuestion(QWidget* parent) {
  // The QPointer turns null once the parent is destroyed; a question asked after that answers
  // false with no box.
  QPointer<QWidget> owner(parent);
  return [owner](const ftp::Refusal& refusal) {
    QWidget* target = owner.data();
    if (target == nullptr) return false;
    bool accepted = false;
    if (QThread::currentThread() == target->thread()) {
      return AskAboutCertificate(target, refusal);
    }
    QMetaObject::invokeMethod(
        target,
        [owner, &accepted, refusal] {
          // Checked again on the GUI thread, since the parent may be destroyed between posting and
          // running; then accepted stays false. Capturing it by reference holds because the
          // blocking connection keeps this frame alive until the lambda has run.
          if (owner) accepted = AskAboutCertificate(owner.data(), refusal);
        },
        Qt::BlockingQueuedConnection);
    return accepted;
  };
}

std::u16string HowToAcceptInTheDialog() {
  return u"이 지문이 NAS의 것이 맞으면 다시 연결하여 질문에 \"승인\"으로 "
         u"답하십시오.";
}

}  // namespace tessory::desktop
