// The volume as a whole, and the requests that touch only the cache copy or
// that the drive accepts without carrying them out.
#include <cstring>
#include <optional>
#include <string>

#include "fs/callbacks/callbacks.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/transfer/kept_modes.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

constexpr char16_t kVolumeName[] = u"Quelta Tessory";
constexpr char16_t kFileSystemName[] = u"RAVUR";
constexpr DWORD kVolumeSerial = 0x19831116;
constexpr DWORD kMaximumComponentLength = 256;
// Case-sensitive search, case-preserved names, Unicode on disk, persistent
// ACLs, remote storage.
constexpr DWORD kFileSystemFlags = 0x10F;
constexpr ULONGLONG kVolumeBytes = 1ULL << 40;  // 1 TiB, whatever the NAS has

// The cache path of a drive name as the library spells it (backslashes
// kept), or false when it would not fit MAX_PATH units with its terminator.
bool CachePathOfName(LPCWSTR fileName, std::u16string* path) {
  *path = Session().cacheFolder + fileName;
  return path->size() < MAX_PATH;
}

}  // namespace

int SetFileAttributes(LPCWSTR fileName, DWORD fileAttributes,
                      PDOKAN_FILE_INFO) {
  std::u16string path;
  if (!CachePathOfName(fileName, &path)) {
    return -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
  }
  if (!SetFileAttributesW(path.c_str(), fileAttributes)) {
    return -static_cast<int>(GetLastError());
  }
  return 0;
}

int LockRange(LPCWSTR, LONGLONG, LONGLONG, PDOKAN_FILE_INFO) { return 0; }

int GetDiskFreeSpace(PULONGLONG freeBytesAvailable,
                     PULONGLONG totalNumberOfBytes,
                     PULONGLONG totalNumberOfFreeBytes, PDOKAN_FILE_INFO) {
  if (freeBytesAvailable != nullptr) *freeBytesAvailable = kVolumeBytes;
  if (totalNumberOfBytes != nullptr) *totalNumberOfBytes = kVolumeBytes;
  if (totalNumberOfFreeBytes != nullptr) *totalNumberOfFreeBytes = kVolumeBytes;
  return 0;
}

int GetVolumeInformation(LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                         LPDWORD volumeSerialNumber,
                         LPDWORD maximumComponentLength,
                         LPDWORD fileSystemFlags, LPWSTR fileSystemNameBuffer,
                         DWORD fileSystemNameSize, PDOKAN_FILE_INFO) {
  if (volumeNameBuffer != nullptr && volumeNameSize > 0) {
    CopyBounded(kVolumeName, volumeNameBuffer, volumeNameSize);
  }
  if (volumeSerialNumber != nullptr) *volumeSerialNumber = kVolumeSerial;
  if (maximumComponentLength != nullptr) {
    *maximumComponentLength = kMaximumComponentLength;
  }
  if (fileSystemFlags != nullptr) *fileSystemFlags = kFileSystemFlags;
  if (fileSystemNameBuffer != nullptr && fileSystemNameSize > 0) {
    CopyBounded(kFileSystemName, fileSystemNameBuffer, fileSystemNameSize);
  }
  return 0;
}

int Unmount(PDOKAN_FILE_INFO) {
  // The unmount work is the mount thread's. The host calls this once its
  // requests have finished, or after a grace while some still wait on the
  // NAS: nothing waits on the NAS from here on, so that the process can end
  // (an upload cut off here is kept and sent at the next connect).
  FtpCancelCallsInProgress();
  return 0;
}

namespace {

// A record holding only the access list: the mode, where one is known.
int ModeRecord(std::optional<DWORD> mode, void* securityDescriptor,
               ULONG bufferLength, PULONG lengthNeeded) {
  if (lengthNeeded != nullptr) *lengthNeeded = sizeof(PosixFileSecurity);
  if (securityDescriptor == nullptr ||
      bufferLength < sizeof(PosixFileSecurity)) {
    return -static_cast<int>(ERROR_INSUFFICIENT_BUFFER);
  }
  PosixFileSecurity record{};
  record.revision = 1;
  record.control = SE_SELF_RELATIVE;
  record.present = mode ? DACL_SECURITY_INFORMATION : 0;
  record.mode = mode.value_or(0);
  std::memcpy(securityDescriptor, &record, sizeof record);
  return 0;
}

}  // namespace

int GetFileSecurity(LPCWSTR fileName, ULONG* securityInformation,
                    void* securityDescriptor, ULONG bufferLength,
                    PULONG lengthNeeded, PDOKAN_FILE_INFO) {
  std::u16string path;
  if (!CachePathOfName(fileName, &path)) {
    return -static_cast<int>(ERROR_FILENAME_EXCED_RANGE);
  }
  const ULONG asked = securityInformation ? *securityInformation : 0;
  // The access list is the mode the NAS shows for the name (or a chmod
  // waiting for its upload); owner and group are the cache copy's. The
  // cache copy's own mode (0600, the user's alone) is never shown: without
  // a known mode the record has no access list and the host shows its
  // default.
  std::optional<DWORD> mode;
  if (asked & DACL_SECURITY_INFORMATION) {
    mode = ShownMode(ToRemotePath(fileName));
  }
  const ULONG fromCopy = asked & ~static_cast<ULONG>(DACL_SECURITY_INFORMATION);
  // The mode alone (every stat asks for it) needs nothing of the copy.
  if (fromCopy == 0) {
    return ModeRecord(mode, securityDescriptor, bufferLength, lengthNeeded);
  }
  if (GetFileSecurityW(path.c_str(), fromCopy, securityDescriptor, bufferLength,
                       lengthNeeded)) {
    if (mode) {
      PosixFileSecurity record;
      std::memcpy(&record, securityDescriptor, sizeof record);
      record.present |= DACL_SECURITY_INFORMATION;
      record.mode = *mode;
      std::memcpy(securityDescriptor, &record, sizeof record);
    }
    return 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_INSUFFICIENT_BUFFER) {
    return -static_cast<int>(ERROR_INSUFFICIENT_BUFFER);
  }
  // A name on the NAS alone: its access list without the copy's owner.
  if (mode && (asked & (OWNER_SECURITY_INFORMATION |
                        GROUP_SECURITY_INFORMATION)) == 0) {
    return ModeRecord(mode, securityDescriptor, bufferLength, lengthNeeded);
  }
  return -1;
}

}  // namespace tessory
