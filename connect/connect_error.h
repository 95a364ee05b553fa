// Why a connection attempt failed: 1..9 and 14 from the DDNS lookup, 10..13
// and 15..18 from the FTP login check.
#pragma once

namespace tessory {

enum ConnectError : int {
  kConnectOk = 0,
  kDdnsServiceNotResolved = 1,
  kNasNameNotResolved = 2,
  kDdnsExchangeFailed = 3,
  kNotRegistered = 4,
  kFtpPortZero = 5,
  kHttpPortZero = 6,
  kNasExchangeFailed = 7,
  kCharsetUnknown = 8,
  kDdnsNoHeadEnd = 9,
  kLoginRejected = 10,
  kInvalidServerName = 11,
  kFtpNameNotResolved = 12,
  kCannotConnect = 13,
  // The host label is not a DNS label (letters, digits and inner hyphens, 1
  // to 63 characters); refused before anything is sent.
  kInvalidHostLabel = 14,
  // The login's security (connect/nas_security.h): the NAS showed a
  // certificate never accepted for it, one other than the accepted one, no
  // TLS where it is due, or a TLS handshake that failed.
  kCertificateNotAccepted = 15,
  kCertificateChanged = 16,
  kTlsMissing = 17,
  kTlsFailed = 18,
};

// The message shown for a code (codes outside 1..12 and 14..18 take the row
// of 13). The security codes' messages here are the short form; the
// connect steps show SecurityRefusalMessage, which names the NAS and the
// fingerprints.
const char16_t* ConnectErrorMessage(int code);

}  // namespace tessory
