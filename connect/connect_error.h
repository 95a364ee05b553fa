// Why a connection attempt failed: 1..9, 14 and 15 from the DDNS lookup,
// 10..13 and 16..19 from the FTP login check.
#pragma once

#include <string>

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
  // Section [ddns] of the settings file is missing: the service's settings
  // are still the shipped placeholders, so no lookup is tried.
  kServiceNotConfigured = 15,
  // The login's security (connect/nas_security.h): the NAS showed a
  // certificate never accepted for it, one other than the accepted one, no
  // TLS where it is due, or a TLS handshake that failed.
  kCertificateNotAccepted = 16,
  kCertificateChanged = 17,
  kTlsMissing = 18,
  kTlsFailed = 19,
};

// The message shown for a code (codes outside 1..12 and 14..19 take the row
// of 13). The security codes' messages here are the short form; the
// connect steps show SecurityRefusalMessage, which names the NAS and the
// fingerprints.
const char16_t* ConnectErrorMessage(int code);

// The message of a mount that failed on this machine after the NAS had
// accepted the login: what happened, in Korean, then the drive host's own
// reason (`reason`, in English; may be empty).
std::u16string MountFailureMessage(const std::u16string& folder,
                                   const std::string& reason);

}  // namespace tessory
