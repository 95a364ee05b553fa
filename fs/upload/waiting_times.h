// Modification times set through the drive (touch, cp -p, rsync -a) reach
// the NAS, where its FTP server can set them (see FtpSetFileTimeW); where it
// cannot, the request succeeds and the listed time stands.
//
// A time set while written content of the name is still on its way to the
// NAS (the handle is open with changes, or their upload runs) is set on the
// NAS once that upload has arrived, so the upload's own time does not
// replace it: on a local disk, too, a time set after the last write stays.
#pragma once

#include <string>

#include "platform/win32/types.h"
#include "platform/wininet/wininet.h"

namespace tessory {

// Sets the time on the NAS and, when that worked, in the listing. The NAS
// keeps whole seconds; the listing keeps the time as asked, so that a
// program comparing it with the source's (rsync) sees what it set.
// Failures are not reported: the listed time then stands. Runs a remote
// call.
void SetTimeOnNas(const std::u16string& path, const FILETIME& time);

// A time asked for while written content of `path` is on its way to the
// NAS: the upload's arrival sets it (SetWaitingTimeNow, SetTimeAfterUpload).
// Takes only the store's leaf lock.
void WaitTimeForUpload(const std::u16string& path, const FILETIME& time);

// An upload of `path` has reached the NAS: sets the time that was asked for
// while it was on its way, if any. Runs a remote call; takes no engine lock
// and must be called without one.
void SetTimeAfterUpload(const std::u16string& path);

// An upload has just stored `path` over `connection`, which is in step: a
// time asked for while it was on its way is set on the NAS now, on that
// connection, so that the NAS's time of the file need not be read back.
// True when it was set: *nasTime is then the NAS's time of the file (the
// time asked, to the second), and SetTimeAfterUpload only shows the time
// asked. False when no time waits or it could not be set now; a time the
// server refused is not asked again (it would refuse again), one whose
// connection broke still waits for SetTimeAfterUpload.
bool SetWaitingTimeNow(HINTERNET connection, const std::u16string& path,
                       FILETIME* nasTime);

}  // namespace tessory
