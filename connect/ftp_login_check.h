// The FTP login test made after the DDNS lookup and before anything is
// mounted.
#pragma once

#include <cstdint>

#include "platform/wininet/ftp_security.h"
#include "platform/wininet/wininet.h"

namespace tessory {

// How long the test waits for the login. The FTP client's own waits are
// longer (a connect, then each reply); a NAS that takes this long to let a
// user in is treated as one that cannot be reached.
constexpr uint32_t kLoginCheckTimeoutMs = 10000;

// Logs in once with the session's ftpServerName, ftpPort (low 16 bits),
// ftpUser, ftpPassword and ftpConnectFlags, on a test session of its own,
// and logs out. With `kept` given, the login is made on the session's
// internetSession (its character set and security, as the drive's own
// logins have them) and, when it succeeds, is not ended: *kept receives the
// logged-in connection for the caller to hand to the drive
// (AdoptFirstLogin, fs/engine.h) or close; it stays null on any failure.
// Answers 0 or the ConnectError code of the failure: 10 user or password
// rejected, 11 invalid server name, 12 server name not resolved, 13 anything
// else (a refused port, or no login within `timeoutMs`), 15..18 a login refused
// for its security (ConnectSecurity(), connect/nas_security.h), which *refusal
// then describes. The login runs on a thread of its own with a copy of the
// login data; one that outlasts the wait is left to end by itself and its
// outcome is dropped. Any thread; reads the session, which must not change
// during the call.
int CheckFtpLogin(uint32_t timeoutMs = kLoginCheckTimeoutMs,
                  ftp::Refusal* refusal = nullptr, HINTERNET* kept = nullptr);

// The ConnectError code of a failed login's last-error value.
int ConnectErrorOfLogin(uint32_t lastError);

}  // namespace tessory
