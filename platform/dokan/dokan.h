// The user-mode file-system library interface that the engine is written
// against, served on Linux by a host on libfuse3 (dokan_host.cc).
//
// A drive letter stands for one mount folder per letter under a mount root
// (default ~/Tessory; the folder of X is ~/Tessory/X).
#pragma once

#include <string>

#include "platform/win32/types.h"

constexpr ULONG DOKAN_OPTION_DEBUG = 1;
constexpr ULONG DOKAN_OPTION_STDERR = 2;
constexpr ULONG DOKAN_OPTION_ALT_STREAM = 4;
constexpr ULONG DOKAN_OPTION_KEEP_ALIVE = 8;

constexpr int DOKAN_SUCCESS = 0;
constexpr int DOKAN_ERROR = -1;
constexpr int DOKAN_DRIVE_LETTER_ERROR = -2;
constexpr int DOKAN_MOUNT_ERROR = -5;

struct DOKAN_OPTIONS {
  USHORT Version;      // 600
  USHORT ThreadCount;  // 0: the host's default
  ULONG Options;
  ULONG64 GlobalContext;
  LPCWSTR MountPoint;  // "X:\" or "X"
};
using PDOKAN_OPTIONS = DOKAN_OPTIONS*;

// One per open handle, kept by the host from open to close.
struct DOKAN_FILE_INFO {
  ULONG64 Context;  // the callbacks' own value, 0 at open
  ULONG64 DokanContext;
  PDOKAN_OPTIONS DokanOptions;
  ULONG ProcessId;  // the requesting process
  UCHAR IsDirectory;
  UCHAR DeleteOnClose;
  UCHAR PagingIo;
  UCHAR SynchronousIo;
  UCHAR Nocache;
  UCHAR WriteToEndOfFile;
};
using PDOKAN_FILE_INFO = DOKAN_FILE_INFO*;

// An entry FindFiles delivers may carry the permission bits (07777) of the
// name in dwReserved0, marked by this bit; without it the host derives them
// from the attributes.
constexpr DWORD DOKAN_FIND_MODE_KNOWN = 0x80000000u;

using PFillFindData = int (*)(PWIN32_FIND_DATAW, PDOKAN_FILE_INFO);

// The 25 callbacks in the library's order. Each returns 0 or a negated
// Windows error code; CreateFile may return the positive 183 for an
// existing file opened with CREATE_ALWAYS or OPEN_ALWAYS.
struct DOKAN_OPERATIONS {
  int (*CreateFile)(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                    DWORD creationDisposition, DWORD flagsAndAttributes,
                    PDOKAN_FILE_INFO);
  int (*OpenDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*CreateDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*Cleanup)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*CloseFile)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*ReadFile)(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength,
                  LPDWORD readLength, LONGLONG offset, PDOKAN_FILE_INFO);
  int (*WriteFile)(LPCWSTR fileName, LPCVOID buffer, DWORD numberOfBytesToWrite,
                   LPDWORD numberOfBytesWritten, LONGLONG offset,
                   PDOKAN_FILE_INFO);
  int (*FlushFileBuffers)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*GetFileInformation)(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION,
                            PDOKAN_FILE_INFO);
  int (*FindFiles)(LPCWSTR pathName, PFillFindData, PDOKAN_FILE_INFO);
  int (*FindFilesWithPattern)(LPCWSTR pathName, LPCWSTR searchPattern,
                              PFillFindData, PDOKAN_FILE_INFO);  // may be null
  int (*SetFileAttributes)(LPCWSTR fileName, DWORD fileAttributes,
                           PDOKAN_FILE_INFO);
  int (*SetFileTime)(LPCWSTR fileName, const FILETIME* creationTime,
                     const FILETIME* lastAccessTime,
                     const FILETIME* lastWriteTime, PDOKAN_FILE_INFO);
  int (*DeleteFile)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*DeleteDirectory)(LPCWSTR fileName, PDOKAN_FILE_INFO);
  int (*MoveFile)(LPCWSTR existingFileName, LPCWSTR newFileName,
                  BOOL replaceExisting, PDOKAN_FILE_INFO);
  int (*SetEndOfFile)(LPCWSTR fileName, LONGLONG byteOffset, PDOKAN_FILE_INFO);
  int (*SetAllocationSize)(LPCWSTR fileName, LONGLONG allocSize,
                           PDOKAN_FILE_INFO);
  int (*LockFile)(LPCWSTR fileName, LONGLONG byteOffset, LONGLONG length,
                  PDOKAN_FILE_INFO);
  int (*UnlockFile)(LPCWSTR fileName, LONGLONG byteOffset, LONGLONG length,
                    PDOKAN_FILE_INFO);
  int (*GetDiskFreeSpace)(PULONGLONG freeBytesAvailable,
                          PULONGLONG totalNumberOfBytes,
                          PULONGLONG totalNumberOfFreeBytes, PDOKAN_FILE_INFO);
  int (*GetVolumeInformation)(LPWSTR volumeNameBuffer, DWORD volumeNameSize,
                              LPDWORD volumeSerialNumber,
                              LPDWORD maximumComponentLength,
                              LPDWORD fileSystemFlags,
                              LPWSTR fileSystemNameBuffer,
                              DWORD fileSystemNameSize, PDOKAN_FILE_INFO);
  // Once the drive is unmounted and its requests have finished; or earlier,
  // and then again each second, while requests still run after a grace
  // (kUnmountGraceMs, session_loop.h), so that it may end what holds them.
  int (*Unmount)(PDOKAN_FILE_INFO);
  int (*GetFileSecurity)(LPCWSTR fileName, ULONG* securityInformation,
                         void* securityDescriptor, ULONG bufferLength,
                         PULONG lengthNeeded, PDOKAN_FILE_INFO);
  int (*SetFileSecurity)(LPCWSTR fileName, ULONG* securityInformation,
                         void* securityDescriptor, ULONG bufferLength,
                         PDOKAN_FILE_INFO);
};
using PDOKAN_OPERATIONS = DOKAN_OPERATIONS*;

// Mounts the drive of options->MountPoint and serves requests on several
// worker threads until it is unmounted. Returns DOKAN_SUCCESS (0) after an
// ordinary unmount, a negative value when the mount could not be made (the
// reason is written to standard error).
int DokanMain(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations);

// Why the last DokanMain on the calling thread could not mount (the text it
// wrote to standard error, without the letter and folder); empty when it
// mounted. Lets a front end show the reason to the user.
std::string DokanLastMountFailure();

// Ends the mount of that letter and makes its DokanMain return 0. A letter
// that is not mounted: no-op, FALSE.
BOOL DokanUnmount(WCHAR driveLetter);

// The folder under which each letter has its mount folder. Set before
// DokanMain; default $HOME/Tessory.
void DokanSetMountRoot(LPCWSTR folder);
// The mount folder of a letter (UTF-16 path), e.g. /home/u/Tessory/X.
std::u16string DokanMountFolder(WCHAR driveLetter);
// A letter is in use while its mount folder is a mount point.
BOOL DokanIsDriveInUse(WCHAR driveLetter);
