// Files and folders with Windows' behaviour, on POSIX.
//
// Paths are UTF-16; "\" and "/" both separate components. Every call that
// fails returns FALSE / INVALID_HANDLE_VALUE / 0 and sets the thread's
// last-error value (error.h). Handles are owned by the caller until
// CloseHandle; a handle may be used from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

// Opens or creates a file, or with FILE_FLAG_BACKUP_SEMANTICS a folder.
// Dispositions as on Windows: CREATE_NEW fails with 80 on an existing name,
// CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing one and leave 183 in
// the last-error value, OPEN_EXISTING and TRUNCATE_EXISTING fail with 2 (or 3
// when a folder on the way is missing) on a missing one. Share modes are
// honoured between handles of this process (32 on a conflict).
// FILE_FLAG_DELETE_ON_CLOSE removes the file when its last handle closes.
// A file made here is for the user alone: mode 0600 (0400 with
// FILE_ATTRIBUTE_READONLY), whatever the umask.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                   void* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// `overlapped`, when given, is an OVERLAPPED that names where to read: the
// read and its place are one step, whatever other threads do with the
// handle's pointer. WriteFile takes none (null only).
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
              void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
               void* overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance,
                      LARGE_INTEGER* newPosition, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL GetFileInformationByHandle(HANDLE file,
                                BY_HANDLE_FILE_INFORMATION* information);
BOOL FlushFileBuffers(HANDLE file);
// Locks the whole file against other processes' locks for as long as the
// handle stays open (or until UnlockFileEx): LOCKFILE_EXCLUSIVE_LOCK for an
// exclusive lock, else a shared one; with LOCKFILE_FAIL_IMMEDIATELY a lock
// held elsewhere fails at once with 33 instead of waiting. The byte range
// and `overlapped` are not used: the lock always covers the whole file.
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow,
                DWORD bytesHigh, void* overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                  void* overlapped);
// Closes any handle of the platform layer (file, folder, event, thread,
// process).
BOOL CloseHandle(HANDLE handle);

// 183 if it exists. The folder is for the user alone (mode 0700).
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
BOOL RemoveDirectoryW(LPCWSTR path);  // 145 when not empty
BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);  // 183 onto an existing name
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
// The read-only attribute maps to the write bits of the file's mode.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
DWORD GetFileAttributesW(LPCWSTR path);  // INVALID_FILE_ATTRIBUTES on failure

// What GetFileSecurityW is asked for.
constexpr DWORD OWNER_SECURITY_INFORMATION = 0x1;
constexpr DWORD GROUP_SECURITY_INFORMATION = 0x2;
constexpr DWORD DACL_SECURITY_INFORMATION = 0x4;
constexpr DWORD SACL_SECURITY_INFORMATION = 0x8;
constexpr WORD SE_SELF_RELATIVE = 0x8000;

// The record GetFileSecurityW writes: self-relative (plain bytes, no
// pointers), with the file's owner, group and permission bits standing for
// the owner, group and access list. `present` holds the *_SECURITY_INFORMATION
// bits that were asked for and filled in; the others are 0. Linux has no
// counterpart of the audit list: a SACL request adds nothing.
struct PosixFileSecurity {
  BYTE revision;  // 1
  BYTE reserved;
  WORD control;  // SE_SELF_RELATIVE
  DWORD present;
  DWORD ownerUid;
  DWORD groupGid;
  DWORD mode;  // st_mode & 07777
};

// A self-relative description of the file's owner, group and mode, as far as
// Linux has a counterpart. When `length` is too small: FALSE, 122, and
// *lengthNeeded holds the size needed.
BOOL GetFileSecurityW(LPCWSTR path, DWORD requestedInformation,
                      void* securityDescriptor, DWORD length,
                      DWORD* lengthNeeded);

// Creates an empty file "<folder>/<prefix up to 3 chars><hex>.tmp" and
// writes its path (MAX_PATH units) to `tempFileName`; with unique 0 the
// number is chosen and the file created (mode 0600). Returns the number, 0
// on failure.
UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique,
                      LPWSTR tempFileName);

// Removes everything inside `folder`, which stays. TRUE when all is gone.
// With `keep`, the entry of that name directly inside `folder` stays too.
BOOL DeleteFolderContents(LPCWSTR folder, LPCWSTR keep = nullptr);

// The names of the entries directly inside `folder`, without "." and "..",
// in no particular order, appended to *names. FALSE (with the last error)
// when the folder cannot be read.
BOOL ListFolderNames(LPCWSTR folder, std::vector<std::u16string>* names);
