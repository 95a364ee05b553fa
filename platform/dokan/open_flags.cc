/*
 * Maps the access mode and the O_CREAT, O_EXCL and O_TRUNC bits of open(2) to a CreateFile access
 * mask and creation disposition.
 */
#include "platform/dokan/open_flags.h"

#include <fcntl.h>

namespace tessory::drive_host {

CreateRequest CreateRequestFromFlags(int flags) {
  CreateRequest request{};
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      request.desiredAccess = GENERIC_WRITE | FILE_WRITE_DATA;
      break;
    case O_RDWR:
      request.desiredAccess = GENERIC_READ | GENERIC_WRITE | FILE_WRITE_DATA;
      break;
    // O_RDONLY, and any other access-mode value, asks only for reading.
    default:
      request.desiredAccess = GENERIC_READ;
      break;
  }
  const bool create = flags & O_CREAT;
  const bool exclusive = flags & O_EXCL;
  const bool truncate = flags & O_TRUNC;
  // Order matters: O_EXCL is tested first, so it wins over O_TRUNC, and without O_CREAT it is
  // ignored.
  if (create && exclusive) {
    request.creationDisposition = CREATE_NEW;
  } else if (create && truncate) {
    request.creationDisposition = CREATE_ALWAYS;
  } else if (create) {
    request.creationDisposition = OPEN_ALWAYS;
  } else if (truncate) {
    request.creationDisposition = TRUNCATE_EXISTING;
  } else {
    request.creationDisposition = OPEN_EXISTING;
  }
  return request;
}

}  // namespace tessory::drive_host
