#include "connect/ftp_login_check.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "connect/connect_error.h"
#include "connect/nas_security.h"
#include "fs/session/mount_session.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

// Shared by the waiting thread and the login thread, which may outlive the
// wait (and changes of the session after it), so it carries its own copy of
// the login data.
struct LoginAttempt {
  std::u16string server;
  WORD port = 0;
  std::u16string user;
  std::u16string password;
  DWORD flags = 0;
  ftp::Security security;
  std::mutex mutex;  // guards done, code and refusal; a leaf lock
  std::condition_variable changed;
  bool done = false;
  int code = kCannotConnect;
  ftp::Refusal refusal;
};

int LoginOnce(const LoginAttempt& attempt, ftp::Refusal* refusal) {
  HINTERNET test =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (test == nullptr) return kCannotConnect;
  FtpSetSessionSecurity(test, attempt.security);
  HINTERNET connection = InternetConnectW(
      test, attempt.server.c_str(), attempt.port, attempt.user.c_str(),
      attempt.password.c_str(), INTERNET_SERVICE_FTP, attempt.flags, 0);
  int code = kConnectOk;
  if (connection == nullptr) {
    code = ConnectErrorOfLogin(GetLastError());
    *refusal = FtpGetSessionRefusal(test);
  } else {
    InternetCloseHandle(connection);
  }
  InternetCloseHandle(test);
  return code;
}

}  // namespace

int ConnectErrorOfLogin(uint32_t lastError) {
  switch (lastError) {
    case ERROR_INTERNET_INVALID_URL:
      return kInvalidServerName;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return kFtpNameNotResolved;
    case ERROR_INTERNET_INCORRECT_USER_NAME:
    case ERROR_INTERNET_INCORRECT_PASSWORD:
      return kLoginRejected;
    case ERROR_INTERNET_INVALID_CA:
      return kCertificateNotAccepted;
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return kCertificateChanged;
    case ERROR_INTERNET_FAILED_DUETOSECURITYCHECK:
      return kTlsMissing;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return kTlsFailed;
    default:
      return kCannotConnect;
  }
}

int CheckFtpLogin(uint32_t timeoutMs, ftp::Refusal* refusal) {
  const MountSession& session = Session();
  auto attempt = std::make_shared<LoginAttempt>();
  attempt->server = session.ftpServerName;
  attempt->port = static_cast<WORD>(session.ftpPort & 0xFFFF);
  attempt->user = session.ftpUser;
  attempt->password = session.ftpPassword;
  attempt->flags = session.ftpConnectFlags;
  attempt->security = ConnectSecurity();
  // Detached: every wait of the FTP client is bounded, so a login that
  // outlasts this wait still ends, and its attempt record with it.
  std::thread([attempt] {
    ftp::Refusal refused;
    const int code = LoginOnce(*attempt, &refused);
    std::lock_guard<std::mutex> lock(attempt->mutex);
    attempt->code = code;
    attempt->refusal = refused;
    attempt->done = true;
    attempt->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return attempt->done; })) {
    return kCannotConnect;
  }
  if (refusal != nullptr) *refusal = attempt->refusal;
  return attempt->code;
}

}  // namespace tessory
