// The FTP login test made before anything is mounted.
#pragma once

#include <cstdint>

namespace tessory::cli {

// Logs in once with the session's server, port, user, password and flags on
// a test session of its own, and logs out. Answers 0 or the ConnectError
// code of the failure (10 user or password rejected, 11 invalid server name,
// 12 name not resolved, 13 anything else, a server that does not answer
// within `timeoutMs` included).
int CheckFtpLogin(uint32_t timeoutMs);

}  // namespace tessory::cli
