// Why a connection attempt failed: 1..9 from the DDNS lookup, 10..13 from the
// FTP login check.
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
};

// The message shown for a code (codes outside 1..12 take the last row).
const char16_t* ConnectErrorMessage(int code);

}  // namespace tessory
