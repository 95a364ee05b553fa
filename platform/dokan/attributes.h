// File attributes, times and sizes of the callbacks' records as POSIX
// sees them, and back.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include "platform/win32/types.h"

namespace tessory::drive_host {

// The owner every name on the drive reports: the mounting user.
struct Owner {
  uid_t uid;
  gid_t gid;
};

// 100-ns ticks since 1601 to a POSIX time. A zero FILETIME means "no time
// reported" and becomes the epoch; times before 1970 stay negative.
timespec TimespecFromFileTime(FILETIME time);
// The reverse; times before 1601 become 0.
FILETIME FileTimeFromTimespec(const timespec& time);

// Folders 0755; files 0644, or 0444 with the read-only attribute. The
// read-only attribute does not stop changes inside a folder on Windows, so
// a folder keeps its write bits.
mode_t ModeFromAttributes(DWORD attributes);

// What chmod asks of SetFileAttributes: the current attributes with the
// read-only bit set exactly when `mode` has no write bit; the folder bit is
// not settable and is dropped; nothing left means FILE_ATTRIBUTE_NORMAL.
DWORD AttributesForMode(DWORD currentAttributes, mode_t mode);

void StatFromFileInformation(const BY_HANDLE_FILE_INFORMATION& info,
                             Owner owner, struct stat* st);
// A listed entry shows its own permission bits where it carries them
// (dwReserved0 with DOKAN_FIND_MODE_KNOWN).
void StatFromFindData(const WIN32_FIND_DATAW& data, Owner owner,
                      struct stat* st);

}  // namespace tessory::drive_host
