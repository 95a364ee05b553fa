#include "fs/nas/remote_call_guard.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "fs/session/constants.h"
#include "fs/session/mount_session.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// Who owns a request once its worker has been started. The state moves once,
// by compare-and-swap, from kPending to kCompleted (the worker came back
// while the caller was still waiting: the caller owns request and result) or
// to kAbandoned (the caller gave up first: the worker owns both). Whichever
// side loses the swap knows the other one owns the request.
enum Owner : int { kPending = 0, kCompleted = 1, kAbandoned = 2 };

constexpr DWORD kFtpOpenFlags = FTP_TRANSFER_TYPE_BINARY |
                                INTERNET_FLAG_NO_CACHE_WRITE |
                                INTERNET_FLAG_RELOAD;

std::atomic<uint32_t> guardTimeoutMs{kGuardTimeoutMs};

// Logins that the NAS lets hang. Each login of a callback that waits out
// the guard adds to what the request takes, so that a request that needs
// several (a lookup, a re-listing, an open) took many waits in a row. Once
// two logins hang at the same time, the NAS is taken to be silent: a login
// then fails at once unless no login has been waited out for a guard's wait
// (at most one is tried in that time); a login that comes back in time, or
// the return of every hung one, ends it.
struct SilentNas {
  std::mutex mutex;  // guards the members below; a leaf lock
  int overdue = 0;   // logins given up on whose call has not returned
  bool silent = false;
  bool trying = false;  // a login is being tried while silent
  std::chrono::steady_clock::time_point lastGivenUp;
};

SilentNas& Nas() {
  static SilentNas* nas = new SilentNas;
  return *nas;
}

// Whether a login may be tried now; *tried tells the caller to report the
// end of its try with EndTry.
bool MayTryLogin(bool* tried) {
  SilentNas& nas = Nas();
  std::lock_guard<std::mutex> lock(nas.mutex);
  *tried = false;
  if (!nas.silent) return true;
  const auto quiet = std::chrono::steady_clock::now() - nas.lastGivenUp;
  if (nas.trying || quiet < std::chrono::milliseconds(guardTimeoutMs.load())) {
    return false;
  }
  nas.trying = *tried = true;
  return true;
}

void EndTry(bool tried, bool timedOut) {
  SilentNas& nas = Nas();
  std::lock_guard<std::mutex> lock(nas.mutex);
  if (tried) nas.trying = false;
  if (!timedOut) nas.silent = false;  // the NAS answered
}

void LoginGivenUp() {
  SilentNas& nas = Nas();
  std::lock_guard<std::mutex> lock(nas.mutex);
  nas.lastGivenUp = std::chrono::steady_clock::now();
  if (++nas.overdue >= 2) nas.silent = true;
}

void OverdueLoginReturned() {
  SilentNas& nas = Nas();
  std::lock_guard<std::mutex> lock(nas.mutex);
  if (--nas.overdue <= 0) {
    nas.overdue = 0;
    nas.silent = false;
  }
}

}  // namespace

struct GuardRequest {
  GuardKind kind = GuardKind::kConnect;
  // kConnect: the session's login data, copied when the request is made, so
  // that a worker outliving its caller never reads a session that a later
  // connection is filling.
  std::u16string server;
  WORD port = 0;
  std::u16string user;
  std::u16string password;
  DWORD flags = 0;
  std::u16string remotePath;       // kOpenFile
  HINTERNET connection = nullptr;  // kConnect: result; kOpenFile: input
  HINTERNET file = nullptr;        // kOpenFile: result
  DWORD access = 0;                // kOpenFile
  DWORD error = 0;                 // the call's last-error value
  HANDLE doneEvent = nullptr;      // auto-reset; signalled by the worker
  std::atomic<int> owner{kPending};
};

namespace {

void CloseResults(GuardRequest* request) {
  if (request->file != nullptr) InternetCloseHandle(request->file);
  if (request->connection != nullptr) InternetCloseHandle(request->connection);
  request->file = nullptr;
  request->connection = nullptr;
}

DWORD GuardWorker(void* parameter) {
  auto* request = static_cast<GuardRequest*>(parameter);
  if (request->kind == GuardKind::kConnect) {
    // The session handle itself is opened once and never closed.
    request->connection = InternetConnectW(
        Session().internetSession, request->server.c_str(), request->port,
        request->user.c_str(), request->password.c_str(), INTERNET_SERVICE_FTP,
        request->flags, 0);
    if (request->connection == nullptr) request->error = GetLastError();
  } else {
    request->file =
        FtpOpenFileW(request->connection, request->remotePath.c_str(),
                     request->access, kFtpOpenFlags, 0);
  }
  int expected = kPending;
  if (request->owner.compare_exchange_strong(expected, kCompleted)) {
    // The caller still waits and owns everything from here on; the request
    // must not be touched after this signal.
    SetEvent(request->doneEvent);
    return 0;
  }
  // Abandoned: the caller has closed the event and forgotten the request.
  // For "open file" the connection was the caller's and is no longer used.
  if (request->kind == GuardKind::kConnect) OverdueLoginReturned();
  CloseResults(request);
  delete request;
  return 0;
}

GuardRequest* NewRequest(GuardKind kind) {
  auto* request = new GuardRequest;
  request->kind = kind;
  request->doneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return request;
}

}  // namespace

// None while the NAS is silent and another login is being tried or was just
// waited out.
InternetHandle GuardedLogin(bool* refusedByServer) {
  if (refusedByServer != nullptr) *refusedByServer = false;
  bool tried = false;
  if (!MayTryLogin(&tried)) return InternetHandle();
  GuardRequest* request = MakeConnectRequest();
  bool timedOut = false;
  const bool connected = RunGuarded(request, &timedOut);
  EndTry(tried, timedOut);
  if (!connected) {
    const std::string why =
        timedOut ? "no answer within " + std::to_string(guardTimeoutMs.load()) +
                       " ms"
                 : "error " + std::to_string(request->error);
    OutputDebugStringW(Utf8ToUtf16("login failed: " + why + "\n").c_str());
  }
  if (connected) {
    InternetHandle connection(TakeConnection(request));
    ReleaseGuardRequest(request);
    return connection;
  }
  if (!timedOut) {
    // The server answered, and not about the user or the password: it
    // turned the session away (too many from this address, or busy).
    const DWORD error = request->error;
    if (refusedByServer != nullptr) {
      *refusedByServer = error == ERROR_INTERNET_EXTENDED_ERROR ||
                         error == ERROR_INTERNET_LOGIN_FAILURE;
    }
    ReleaseGuardRequest(request);
  }
  return InternetHandle();
}

GuardRequest* MakeConnectRequest() {
  GuardRequest* request = NewRequest(GuardKind::kConnect);
  const MountSession& session = Session();
  request->server = session.ftpServerName;
  request->port = static_cast<WORD>(session.ftpPort & 0xFFFF);
  request->user = session.ftpUser;
  request->password = session.ftpPassword;
  request->flags = session.ftpConnectFlags;
  return request;
}

GuardRequest* MakeOpenFileRequest(HINTERNET connection,
                                  const std::u16string& remotePath,
                                  DWORD access) {
  GuardRequest* request = NewRequest(GuardKind::kOpenFile);
  request->connection = connection;
  request->remotePath = remotePath;
  request->access = access;
  return request;
}

bool RunGuarded(GuardRequest* request, bool* timedOut) {
  if (timedOut != nullptr) *timedOut = false;
  if (request->doneEvent == nullptr) return false;
  HANDLE thread = CreateThread(nullptr, 0, GuardWorker, request, 0, nullptr);
  if (thread == nullptr) {
    CloseHandle(request->doneEvent);
    request->doneEvent = nullptr;
    return false;
  }
  CloseHandle(thread);  // never joined; the worker ends by itself

  // Kept aside: once the request is abandoned it may be gone at any moment.
  HANDLE done = request->doneEvent;
  DWORD wait = WaitForSingleObject(done, guardTimeoutMs.load());
  if (wait != WAIT_OBJECT_0) {
    int expected = kPending;
    // Counted before the worker can see the abandonment and count its
    // return (the kind is read while the request is still the caller's).
    const bool login = request->kind == GuardKind::kConnect;
    if (login) LoginGivenUp();
    if (request->owner.compare_exchange_strong(expected, kAbandoned)) {
      // The worker owns the request now and will neither signal nor touch
      // the event; the request must not be touched here either.
      CloseHandle(done);
      if (timedOut != nullptr) *timedOut = true;
      return false;
    }
    // The worker's call returned just as the wait ran out and the worker
    // took the request's completion first: its signal follows at once, and
    // the event may be closed only after it. The login did not hang.
    if (login) OverdueLoginReturned();
    WaitForSingleObject(done, INFINITE);
  }
  CloseHandle(done);
  request->doneEvent = nullptr;
  return request->kind == GuardKind::kConnect ? request->connection != nullptr
                                              : request->file != nullptr;
}

HINTERNET TakeConnection(GuardRequest* request) {
  HINTERNET connection = request->connection;
  request->connection = nullptr;
  return connection;
}

HINTERNET TakeFile(GuardRequest* request) {
  HINTERNET file = request->file;
  request->file = nullptr;
  return file;
}

void ReleaseGuardRequest(GuardRequest* request) {
  if (request == nullptr) return;
  // The connection of an "open file" request belongs to the caller.
  if (request->kind == GuardKind::kOpenFile) request->connection = nullptr;
  CloseResults(request);
  if (request->doneEvent != nullptr) CloseHandle(request->doneEvent);
  delete request;
}

PooledConnection OpenFtpConnection(PoolWait wait) {
  return Connections().Take(2, wait);
}

bool OpenRemoteFile(const std::u16string& remotePath, DWORD access,
                    const std::u16string& command, PooledConnection* connection,
                    InternetHandle* file, PoolWait wait) {
  PooledConnection current = OpenFtpConnection(wait);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second try takes another connection; the one given up closes
    // here: its state after a refused open is not known.
    if (attempt == 1) {
      current.Close();
      current = Connections().Take(1, wait);
    }
    if (!current) return false;
    if (!command.empty()) {
      // Its result is not examined: a refused restart shows in the transfer.
      FtpCommandW(current.get(), FALSE, FTP_TRANSFER_TYPE_BINARY,
                  command.c_str(), 0, nullptr);
    }
    GuardRequest* request =
        MakeOpenFileRequest(current.get(), remotePath, access);
    bool timedOut = false;
    if (RunGuarded(request, &timedOut)) {
      InternetHandle opened(TakeFile(request));
      ReleaseGuardRequest(request);
      *connection = std::move(current);
      *file = std::move(opened);
      return true;
    }
    if (timedOut) {
      current.Release();  // the worker closes it when its call returns
    } else {
      ReleaseGuardRequest(request);
    }
  }
  return false;
}

void SetGuardTimeoutForTesting(uint32_t milliseconds) {
  guardTimeoutMs.store(milliseconds);
  SilentNas& nas = Nas();
  std::lock_guard<std::mutex> lock(nas.mutex);
  nas.silent = false;
}

}  // namespace tessory
