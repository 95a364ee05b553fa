/*
 * Decides the TLS part of a login against the known-NAS store. NegotiateExplicitTls sends AUTH
 * TLS, or skips it under mode off, and hands an agreeing server to SecureControl. SecureControl
 * runs the handshake and then TrustCertificate, which compares the key fingerprint with the store
 * entry for refusal->nas. The caller sets refusal->nas first. A NAS listed in the store has spoken
 * TLS before, so clear text to it is refused.
 */
#include "platform/wininet/ftp_tls_login.h"

#include "platform/win32/error.h"

namespace tessory::ftp {
namespace {

// AUTH TLS's agreement: the handshake may begin.
constexpr int kAuthAccepted = 234;

DWORD Refuse(Refusal* refusal, RefusalKind kind, DWORD code) {
  refusal->kind = kind;
  return code;
}

}  // namespace

DWORD TrustCertificate(const Security& security, const PeerCertificate& peer,
                       Refusal* refusal) {
  // Filled before any outcome, so a refusal or success can show the key seen.
  refusal->fingerprint = peer.fingerprint;
  if (peer.fingerprint.empty()) {
    return Refuse(refusal, RefusalKind::kHandshake,
                  ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
  }
  KnownNas known;
  const bool listed = FindKnownNas(security.knownNasFile, refusal->nas, &known);
  if (peer.verified) {
    // Rewritten only when the entry is missing or differs, for example a key accepted by hand that
    // now chains to an authority becomes "ca".
    if (!listed || known.how != "ca" || known.fingerprint != peer.fingerprint) {
      // Remembered so that a later login without TLS is refused; a store
      // that cannot be written does not stop this login.
      RememberKnownNas(security.knownNasFile,
                       KnownNas{refusal->nas, "ca", peer.fingerprint});
    }
    return 0;
  }
  // An unverified certificate passes only if the stored key matches.
  if (listed && known.fingerprint == peer.fingerprint) return 0;
  if (listed) {
    refusal->accepted = known.fingerprint;
    return Refuse(refusal, RefusalKind::kChangedCertificate,
                  ERROR_INTERNET_SEC_INVALID_CERT);
  }
  return Refuse(refusal, RefusalKind::kNewCertificate,
                ERROR_INTERNET_INVALID_CA);
}

DWORD SecureControl(FtpControl& control, const Security& security,
                    Refusal* refusal) {
  DWORD err = control.StartTls();
  // Only a channel error counts as a handshake refusal; timeouts or resets leave refusal->kind
  // untouched.
  if (err == ERROR_INTERNET_SECURITY_CHANNEL_ERROR) {
    refusal->kind = RefusalKind::kHandshake;
  }
  if (err == 0)
    err = TrustCertificate(security, control.peerCertificate(), refusal);
  if (err != 0) control.Break();
  return err;
}

DWORD NegotiateExplicitTls(FtpControl& control, const Security& security,
                           Refusal* refusal) {
  KnownNas known;
  const bool spokeTls =
      FindKnownNas(security.knownNasFile, refusal->nas, &known);
  if (security.mode == TlsMode::kOff) {
    if (!spokeTls) return 0;
    refusal->accepted = known.fingerprint;
    control.Break();
    return Refuse(refusal, RefusalKind::kDowngrade,
                  ERROR_INTERNET_FAILED_DUETOSECURITYCHECK);
  }
  FtpReply reply;
  const DWORD err = control.Command("AUTH", "TLS", &reply);
  if (err != 0) return err;
  if (reply.code == kAuthAccepted) {
    return SecureControl(control, security, refusal);
  }
  // Only auto mode with an unlisted NAS goes on in clear after AUTH is declined.
  if (security.mode == TlsMode::kAuto && !spokeTls) return 0;
  // Nothing more is sent: not the user name, let alone the password.
  refusal->accepted = known.fingerprint;
  control.Break();
  return Refuse(
      refusal, spokeTls ? RefusalKind::kDowngrade : RefusalKind::kTlsNotOffered,
      ERROR_INTERNET_FAILED_DUETOSECURITYCHECK);
}

}  // namespace tessory::ftp
