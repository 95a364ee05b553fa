/*
 * Holds the process-wide TLS settings of a connect, and turns the login check's security refusals
 * into error codes and user messages. SetConnectSecurity and ConnectSecurity share one Security
 * value under a leaf mutex; until the value is first set, readers get kAuto with the default
 * known-NAS file. CheckFtpLoginTrusting runs the login check, and records the key as pinned only
 * for a first-seen certificate that the caller's question accepts; it then runs the check once
 * more. The Korean texts name the NAS, show the fingerprints in groups, and give the forget
 * command where a stored record blocks the connect.
 */
#include "connect/nas_security.h"

#include <mutex>

#include "connect/connect_error.h"
#include "connect/ftp_login_check.h"
#include "platform/win32/text.h"
#include "platform/wininet/ftp_tls.h"

namespace tessory {
namespace {

std::mutex securityMutex;  // guards the two below; a leaf lock
// Tells "never set" apart from any stored value, including a default-constructed Security.
bool securitySet = false;
ftp::Security security;

std::u16string Text(const std::string& utf8) { return Utf8ToUtf16(utf8); }

std::u16string Grouped(const std::string& fingerprint) {
  return Text(ftp::GroupedFingerprint(fingerprint));
}

std::u16string ForgetLine(const ftp::Refusal& refusal) {
  return u"  tessory-cli forget " + Text(refusal.nas);
}

}  // namespace

void SetConnectSecurity(const ftp::Security& value) {
  std::lock_guard<std::mutex> lock(securityMutex);
  security = value;
  securitySet = true;
}

ftp::Security ConnectSecurity() {
  std::lock_guard<std::mutex> lock(securityMutex);
  if (!securitySet) {
    return ftp::Security{ftp::TlsMode::kAuto, ftp::DefaultKnownNasFile()};
  }
  return security;
}

// kTlsNotOffered and kDowngrade share kTlsMissing, so callers tell them apart by refusal.kind. The
// final return covers a kind value outside the listed enumerators.
int ConnectErrorOfRefusal(const ftp::Refusal& refusal) {
  switch (refusal.kind) {
    case ftp::RefusalKind::kNone:
      return kConnectOk;
    case ftp::RefusalKind::kNewCertificate:
      return kCertificateNotAccepted;
    case ftp::RefusalKind::kChangedCertificate:
      return kCertificateChanged;
    case ftp::RefusalKind::kTlsNotOffered:
    case ftp::RefusalKind::kDowngrade:
      return kTlsMissing;
    case ftp::RefusalKind::kHandshake:
      return kTlsFailed;
  }
  return kCannotConnect;
}

int CheckFtpLoginTrusting(const CertificateQuestion& ask, uint32_t timeoutMs,
                          ftp::Refusal* refusal, HINTERNET* kept) {
  // The first check fills *refusal and, on success, *kept.
  int code = CheckFtpLogin(timeoutMs, refusal, kept);
  // Conditions are tested in order, so ask is called only for a kNewCertificate refusal, and only
  // when it is non-empty. Any other code, or a declined answer, returns the first check's code and
  // refusal as they are.
  if (code != kCertificateNotAccepted ||
      refusal->kind != ftp::RefusalKind::kNewCertificate || !ask ||
      !ask(*refusal)) {
    return code;
  }
  // Accepted: the key is pinned, and the login checked again with it. A NAS
  // that shows another key now is refused as changed.
  const ftp::Security now = ConnectSecurity();
  ftp::RememberKnownNas(now.knownNasFile, ftp::KnownNas{refusal->nas, "pin",
                                                        refusal->fingerprint});
  // The second check overwrites *refusal. A NAS that now shows a key other than the pinned one is
  // refused as kChangedCertificate, and that refusal is what the caller sees.
  return CheckFtpLogin(timeoutMs, refusal, kept);
}

// The formatter would split these texts in the middle of phrases.
// clang-format off
std::u16string CertificateQuestionText(const ftp::Refusal& refusal) {
  return u"NAS " + Text(refusal.nas) +
         u"의 인증서를 처음 봅니다.\n"
         u"공인 인증기관이 보증하지 않는 인증서(NAS가 스스로 만든 인증서)이므로, "
         u"아래 지문이 NAS 관리 화면에 표시된 지문과 같은지 확인하십시오.\n\n"
         u"공개키 지문 (SHA-256):\n" + Grouped(refusal.fingerprint) +
         u"\n\n승인하면 이 인증서를 기억하고, 다음부터는 묻지 않습니다. "
         u"나중에 인증서가 바뀌면 연결을 거부합니다.\n"
         u"이 인증서를 승인하시겠습니까?";
}

std::u16string SecurityRefusalMessage(const ftp::Refusal& refusal,
                                      const std::u16string& howToAccept) {
  const std::u16string nas = Text(refusal.nas);
  switch (refusal.kind) {
    case ftp::RefusalKind::kNewCertificate:
      return u"NAS " + nas + u"의 인증서를 처음 봅니다. 승인하지 않았으므로 "
             u"연결하지 않았습니다.\n공개키 지문 (SHA-256):\n" +
             Grouped(refusal.fingerprint) + u"\n" + howToAccept;
    case ftp::RefusalKind::kChangedCertificate:
      return u"NAS " + nas + u"의 인증서가 이전에 승인한 것과 다릅니다. "
             u"누군가 연결을 가로채고 있을 수 있으므로 연결을 거부하였습니다 "
             u"(비밀번호는 보내지 않았습니다).\n"
             u"이전에 승인한 지문: " + Grouped(refusal.accepted) + u"\n"
             u"지금 받은 지문:     " + Grouped(refusal.fingerprint) + u"\n"
             u"NAS의 인증서를 직접 바꾼 것이 확실하면, 이전 인증서를 잊게 한 뒤 "
             u"다시 연결하십시오:\n" + ForgetLine(refusal);
    case ftp::RefusalKind::kDowngrade:
      // The mode is read when the message is built, not when the refusal happened. Under kOff the
      // text explains that the setting cannot turn off encryption for a NAS known to speak TLS.
      if (ConnectSecurity().mode == ftp::TlsMode::kOff) {
        return u"NAS " + nas + u"는 전에 암호화 연결(TLS)을 사용했으므로, "
               u"tls = off 설정이라도 암호화 없이 연결하지 않습니다 "
               u"(비밀번호는 보내지 않았습니다).\n"
               u"암호화 없이 연결하려면 먼저 이 NAS를 잊게 하십시오:\n" +
               ForgetLine(refusal);
      }
      return u"NAS " + nas + u"는 전에 암호화 연결(TLS)을 사용했는데, 지금은 "
             u"TLS를 제공하지 않습니다. 중간에서 암호화를 벗겨 내려는 공격일 수 "
             u"있으므로 연결을 거부하였습니다 (비밀번호는 보내지 않았습니다).\n"
             u"NAS에서 TLS를 끈 것이 확실하면, 이 NAS를 잊게 한 뒤 다시 "
             u"연결하십시오:\n" + ForgetLine(refusal);
    case ftp::RefusalKind::kTlsNotOffered:
      return u"tls = require 설정이지만 NAS " + nas + u"가 암호화 연결(TLS)을 "
             u"제공하지 않으므로 연결을 거부하였습니다 (비밀번호는 보내지 "
             u"않았습니다).";
    case ftp::RefusalKind::kHandshake:
      return u"NAS " + nas + u"와 암호화 연결(TLS)을 맺지 못하였습니다. "
             u"암호화 없이 다시 시도하지 않습니다 (비밀번호는 보내지 "
             u"않았습니다).";
    case ftp::RefusalKind::kNone:
      break;
  }
  // kNone, or a kind outside the switch, gets the generic cannot-connect message.
  return ConnectErrorMessage(kCannotConnect);
}
// clang-format on

}  // namespace tessory
