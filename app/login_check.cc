#include "app/login_check.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "connect/connect_error.h"
#include "fs/mount_session.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"

namespace tessory::cli {
namespace {

int CodeOfLoginError(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_INVALID_URL:
      return kInvalidServerName;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return kFtpNameNotResolved;
    case ERROR_INTERNET_INCORRECT_USER_NAME:
    case ERROR_INTERNET_INCORRECT_PASSWORD:
      return kLoginRejected;
    default:
      return kCannotConnect;
  }
}

// Shared by the waiting thread and the login thread, which may outlive the
// wait (and the session) when the server does not answer; so it carries its
// own copy of the login data.
struct LoginAttempt {
  std::u16string server;
  WORD port = 0;
  std::u16string user;
  std::u16string password;
  DWORD flags = 0;
  std::mutex mutex;  // guards done and code; a leaf lock
  std::condition_variable changed;
  bool done = false;
  int code = kCannotConnect;
};

int LoginOnce(const LoginAttempt& attempt) {
  HINTERNET test =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (test == nullptr) return kCannotConnect;
  HINTERNET connection = InternetConnectW(
      test, attempt.server.c_str(), attempt.port, attempt.user.c_str(),
      attempt.password.c_str(), INTERNET_SERVICE_FTP, attempt.flags, 0);
  int code = kConnectOk;
  if (connection == nullptr) {
    code = CodeOfLoginError(GetLastError());
  } else {
    InternetCloseHandle(connection);
  }
  InternetCloseHandle(test);
  return code;
}

}  // namespace

int CheckFtpLogin(uint32_t timeoutMs) {
  const MountSession& session = Session();
  auto result = std::make_shared<LoginAttempt>();
  result->server = session.ftpServerName;
  result->port = static_cast<WORD>(session.ftpPort & 0xFFFF);
  result->user = session.ftpUser;
  result->password = session.ftpPassword;
  result->flags = session.ftpConnectFlags;
  std::thread([result] {
    int code = LoginOnce(*result);
    std::lock_guard<std::mutex> lock(result->mutex);
    result->code = code;
    result->done = true;
    result->changed.notify_all();
  }).detach();  // a login that hangs is left to end with the process
  std::unique_lock<std::mutex> lock(result->mutex);
  if (!result->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return result->done; })) {
    return kCannotConnect;
  }
  return result->code;
}

}  // namespace tessory::cli
