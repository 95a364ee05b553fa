// Version, processes, folders of the user and debug output.
#pragma once

#include "platform/win32/types.h"

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};

// Reports 6.2 (build 9200), what Windows reports to a program without a
// compatibility manifest, unless a test set another version. The caller sets
// dwOSVersionInfoSize to sizeof(OSVERSIONINFOW) (else FALSE, 122).
BOOL GetVersionExW(OSVERSIONINFOW* info);
// For tests: the version GetVersionExW reports from now on, process-wide.
void SetReportedWindowsVersion(DWORD major, DWORD minor);

// A handle to a running process, or null (last error 87 for an unknown id).
// The calling process's identifier.
DWORD GetCurrentProcessId();

HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// The image path of the process (its executable, from /proc/PID/exe) with
// every "/" written as "\", as Windows writes device paths. Returns the
// number of units copied without the terminator, 0 on failure (122 when
// `size` units cannot hold the path and its terminator).
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName,
                               DWORD size);

// Folder identifiers of SHGetFolderPathW.
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// CSIDL_APPDATA is the XDG data home ($XDG_DATA_HOME, else ~/.local/share).
// Writes at most MAX_PATH units including the terminator.
HRESULT SHGetFolderPathW(void* owner, int folder, HANDLE token, DWORD flags,
                         LPWSTR path);

// Diagnostic text for a developer: written to standard error when the
// environment variable TESSORY_DEBUG is set, dropped otherwise.
void OutputDebugStringW(LPCWSTR text);
