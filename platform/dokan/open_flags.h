// What CreateFile is asked for an open(2) with these flags.
#pragma once

#include "platform/win32/types.h"

namespace tessory::drive_host {

struct CreateRequest {
  // GENERIC_READ and/or GENERIC_WRITE from the access mode; FILE_WRITE_DATA
  // comes with GENERIC_WRITE, the bit the callbacks test for write access.
  DWORD desiredAccess;
  // O_CREAT|O_EXCL: CREATE_NEW; O_CREAT|O_TRUNC: CREATE_ALWAYS; O_CREAT:
  // OPEN_ALWAYS; O_TRUNC: TRUNCATE_EXISTING; otherwise OPEN_EXISTING.
  DWORD creationDisposition;
};

CreateRequest CreateRequestFromFlags(int flags);

// Linux has no share modes: every open shares reading, writing and deleting.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace tessory::drive_host
