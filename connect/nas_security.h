// The TLS side of a connect: the security every login of the connect uses
// (the login check's and the drive's pooled ones), the question about a
// certificate never seen for the NAS, and the messages of the refusals.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/wininet/ftp_security.h"
#include "platform/wininet/wininet.h"

namespace tessory {

// The security of the next connect's logins: the mode and the known-NAS
// store. Set by ApplyDriveSettings (the [drive] tls key, or what a front end
// put over it); read by the login check and handed to the engine's session.
// Only while nothing is mounted.
void SetConnectSecurity(const ftp::Security& security);
ftp::Security ConnectSecurity();

// Asked when the NAS shows a certificate never seen for it (a refusal of
// kind kNewCertificate, its fingerprint and the NAS's key): true accepts
// it. Runs on the connect's thread and may take as long as the user does.
using CertificateQuestion = std::function<bool(const ftp::Refusal&)>;

// The login check (CheckFtpLogin) under ConnectSecurity(). When it stops at
// a certificate never seen for the NAS and `ask` accepts it, its key is
// recorded in the known-NAS store and the login checked again (a NAS that
// then shows another key is refused as changed). *refusal: what the last
// check refused for its security (kind kNone when nothing). Answers the
// ConnectError code. *kept, when given: the successful login, kept as
// CheckFtpLogin keeps it.
int CheckFtpLoginTrusting(const CertificateQuestion& ask, uint32_t timeoutMs,
                          ftp::Refusal* refusal, HINTERNET* kept = nullptr);

// The ConnectError code of a refusal's kind (kConnectOk for kNone).
int ConnectErrorOfRefusal(const ftp::Refusal& refusal);

// What the user is told of a refusal: why, the NAS, the fingerprints in
// groups, and what to do (accept the certificate once, or forget the NAS's
// old one with `tessory-cli forget HOST:PORT`). `howToAccept` ends the text
// of kNewCertificate: how this front end accepts a new certificate.
std::u16string SecurityRefusalMessage(const ftp::Refusal& refusal,
                                      const std::u16string& howToAccept);

// The question's text: the NAS and the fingerprint in groups, and what
// accepting it means.
std::u16string CertificateQuestionText(const ftp::Refusal& refusal);

}  // namespace tessory
