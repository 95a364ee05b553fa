// Threads, events, critical sections and the tick count, with Windows'
// behaviour, on POSIX.
#pragma once

#include <mutex>

#include "platform/win32/types.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts a thread at once (creationFlags 0). The returned handle may be
// closed at once; the thread runs on, detached, and releases itself.
// WaitForSingleObject on the handle waits for the thread's end.
HANDLE CreateThread(void* securityAttributes, size_t stackSize,
                    LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);

// Events: auto-reset (manualReset FALSE) wakes one waiter and resets, or
// manual-reset. Names are not supported (must be null).
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset,
                    BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits for an event or a thread: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// A recursive lock, as Windows' critical section is.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
