// The desktop program's question about a NAS certificate never seen for the
// NAS: a Korean question box with the key's fingerprint in groups of four
// hex digits, answered on the GUI thread while the connection thread waits.
#pragma once

#include <QString>
#include <QWidget>

#include "connect/nas_security.h"

namespace tessory::desktop {

// The question for ConnectInputs::askAboutCertificate: called on the
// connection thread, it shows the box on the GUI thread (over `parent`
// while it lives), waits for the answer and answers true for "승인". The
// GUI thread must not wait for the connection thread meanwhile.
CertificateQuestion DesktopCertificateQuestion(QWidget* parent);

// The box itself, on the GUI thread: modal, "거부" the default button.
bool AskAboutCertificate(QWidget* parent, const ftp::Refusal& refusal);

// The question's text as the box shows it (rich text: the fingerprint in a
// fixed-width font, so that its groups line up for comparing).
QString CertificateQuestionHtml(const ftp::Refusal& refusal);

// The end of the message of a refused new certificate, in the dialog.
std::u16string HowToAcceptInTheDialog();

}  // namespace tessory::desktop
