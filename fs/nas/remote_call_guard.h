// Bounds the two calls that open the way to the NAS — logging in and opening
// a remote file — by running each on a worker thread of its own and waiting
// at most kGuardTimeoutMs. A call that comes back late is cleaned up by its
// worker: the late handles are closed and the request released there.
#pragma once

#include <string>

#include "fs/nas/connection_pool.h"
#include "fs/nas/internet_handle.h"
#include "platform/win32/types.h"

namespace tessory {

enum class GuardKind { kConnect = 0, kOpenFile = 1 };

// One guarded call. Made by the caller with MakeGuardRequest; after
// RunGuarded it belongs to exactly one side (see RunGuarded).
struct GuardRequest;

// "connect": a login with the session's server, port, user, password and
// flags, copied now (a worker that outlives its caller never reads the
// session again).
GuardRequest* MakeConnectRequest();
// "open file": FtpOpenFileW(connection, path, access) on the caller's
// connection.
GuardRequest* MakeOpenFileRequest(HINTERNET connection,
                                  const std::u16string& remotePath,
                                  DWORD access);

// Runs the request's call on a new thread and waits for it. Answers true
// when the call finished in time with a handle: the caller then takes the
// handle (TakeConnection / TakeFile) and releases the request with
// ReleaseGuardRequest. Answers false when the call finished in time without
// a handle (the caller releases the request) or the wait timed out (the
// worker releases the request and closes whatever its call produces,
// including the caller's connection for "open file"; the caller must not
// touch either again). *timedOut tells the two apart.
bool RunGuarded(GuardRequest* request, bool* timedOut = nullptr);
HINTERNET TakeConnection(GuardRequest* request);
HINTERNET TakeFile(GuardRequest* request);
void ReleaseGuardRequest(GuardRequest* request);

// One guarded "connect", without a retry: a new login, or an empty handle.
// The pool's way in; remote calls take their connections from the pool.
// While the NAS lets logins hang (two given up on and not yet returned), a
// login is tried at most once per guard's wait and the others fail at once,
// so that a callback needing several logins fails within two waits however
// many callbacks wait at once; a login that comes back in time ends that.
// *refusedByServer (when given) tells a server that answered but turned the
// session away (a limit of connections, a busy server) from every other
// failure (unreachable, no answer in time, user or password refused).
InternetHandle GuardedLogin(bool* refusedByServer = nullptr);

// A logged-in connection from the drive's pool (fs/nas/connection_pool.h): an
// idle one, else a guarded "connect", once more when the first fails; empty
// when none could be had. Return() it after work that ended cleanly.
PooledConnection OpenFtpConnection(PoolWait wait = PoolWait::kUntilFree);

// Opens `remotePath` for reading (GENERIC_READ) or writing (GENERIC_WRITE):
// OpenFtpConnection; when `command` is not empty it is sent first with
// FtpCommandW (the "REST n" of a ranged read); then the guarded open. When
// the open fails, that connection is closed and one more is taken (a single
// login when a new one is needed), the command sent again, and one more
// open made. On success both handles are set: close the file first, and
// return the connection only when the transfer ended cleanly.
bool OpenRemoteFile(const std::u16string& remotePath, DWORD access,
                    const std::u16string& command, PooledConnection* connection,
                    InternetHandle* file, PoolWait wait = PoolWait::kUntilFree);

// For tests: the guard's wait (default kGuardTimeoutMs); also forgets that
// the NAS was found silent by an earlier test.
void SetGuardTimeoutForTesting(uint32_t milliseconds);

}  // namespace tessory
