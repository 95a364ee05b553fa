// SetFileSecurity: the permission bits of a file or folder on the NAS.
#include <cstring>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/transfer/kept_modes.h"
#include "fs/upload/background_queue.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/wininet/wininet.h"

namespace tessory {

int SetFileSecurity(LPCWSTR fileName, ULONG* securityInformation,
                    void* securityDescriptor, ULONG length,
                    PDOKAN_FILE_INFO /*info*/) {
  // Of a security record only the access list, the permission bits, has a
  // counterpart on the NAS; owner and group stay the mounting user's.
  if (securityInformation == nullptr ||
      (*securityInformation & DACL_SECURITY_INFORMATION) == 0 ||
      securityDescriptor == nullptr || length < sizeof(PosixFileSecurity)) {
    return 0;
  }
  PosixFileSecurity security;
  std::memcpy(&security, securityDescriptor, sizeof security);
  if ((security.present & DACL_SECURITY_INFORMATION) == 0) return 0;
  if (Session().internetSession == nullptr) return 0;
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;
  // A name created through the drive that the NAS does not have yet takes
  // the mode with its upload: asking the NAS now costs a round trip and
  // fails.
  if (KeepModeForUpload(path, security.mode, NasLacksName)) return 0;
  // Set where the server takes SITE CHMOD. Nothing is reported otherwise:
  // a server without it, or a name not on the NAS yet (a new file whose
  // content is still on its way), leaves the mode as the NAS has it, and
  // the program goes on as on any share that keeps no modes.
  // A name the listings do not show yet keeps the mode for its upload.
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return 0;
  const bool set =
      FtpSetFileModeW(connection.get(), path.c_str(), security.mode & 07777);
  const bool refusedByServer = !set && GetLastError() == ERROR_NOT_SUPPORTED;
  connection.Return();  // a refusal leaves it in step; a broken one is closed
  if (!refusedByServer) NoteModeAsked(path, security.mode, set);
  return 0;
}

}  // namespace tessory
