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
  // When set, the login is made on this session and kept.
  HINTERNET session = nullptr;
  std::mutex mutex;  // guards done, abandoned, code, refusal and kept
  std::condition_variable changed;
  bool done = false;
  bool abandoned = false;  // the wait ended first: nobody takes `kept`
  int code = kCannotConnect;
  ftp::Refusal refusal;
  HINTERNET kept = nullptr;
};

// One login; *kept receives the connection when the attempt keeps it.
int LoginOnce(const LoginAttempt& attempt, ftp::Refusal* refusal,
              HINTERNET* kept) {
  const bool keep = attempt.session != nullptr;
  HINTERNET session = keep ? attempt.session
                           : InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT,
                                           nullptr, nullptr, 0);
  if (session == nullptr) return kCannotConnect;
  if (!keep) FtpSetSessionSecurity(session, attempt.security);
  HINTERNET connection = InternetConnectW(
      session, attempt.server.c_str(), attempt.port, attempt.user.c_str(),
      attempt.password.c_str(), INTERNET_SERVICE_FTP, attempt.flags, 0);
  int code = kConnectOk;
  if (connection == nullptr) {
    code = ConnectErrorOfLogin(GetLastError());
    *refusal = FtpGetSessionRefusal(session);
  } else if (keep) {
    *kept = connection;
  } else {
    InternetCloseHandle(connection);
  }
  if (!keep) InternetCloseHandle(session);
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

int CheckFtpLogin(uint32_t timeoutMs, ftp::Refusal* refusal, HINTERNET* kept) {
  if (kept != nullptr) *kept = nullptr;
  const MountSession& session = Session();
  auto attempt = std::make_shared<LoginAttempt>();
  attempt->server = session.ftpServerName;
  attempt->port = static_cast<WORD>(session.ftpPort & 0xFFFF);
  attempt->user = session.ftpUser;
  attempt->password = session.ftpPassword;
  attempt->flags = session.ftpConnectFlags;
  attempt->security = ConnectSecurity();
  if (kept != nullptr) attempt->session = session.internetSession;
  // Detached: every wait of the FTP client is bounded, so a login that
  // outlasts this wait still ends, and its attempt record with it.
  std::thread([attempt] {
    ftp::Refusal refused;
    HINTERNET connection = nullptr;
    const int code = LoginOnce(*attempt, &refused, &connection);
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (attempt->abandoned) {
      // Its caller has gone: the login is not the drive's.
      lock.unlock();
      if (connection != nullptr) InternetCloseHandle(connection);
      return;
    }
    attempt->code = code;
    attempt->refusal = refused;
    attempt->kept = connection;
    attempt->done = true;
    attempt->changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return attempt->done; })) {
    attempt->abandoned = true;
    return kCannotConnect;
  }
  if (refusal != nullptr) *refusal = attempt->refusal;
  if (kept != nullptr) *kept = attempt->kept;
  return attempt->code;
}

}  // namespace tessory
