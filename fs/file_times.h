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

namespace tessory {

// An upload of `path` has reached the NAS: sets the time that was asked for
// while it was on its way, if any. Runs a remote call; takes no engine lock
// and must be called without one.
void SetTimeAfterUpload(const std::u16string& path);

}  // namespace tessory
