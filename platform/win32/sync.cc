/*
 * Provides Windows-style threads, events, critical sections and tick counts on POSIX threads and
 * the standard library. Events and threads are HandleObject subclasses registered as handles.
 * WaitForSingleObject looks a handle up as an Event first, then as a Thread, and both waits go
 * through WaitFor: a condition-variable wait on a predicate, with an optional steady-clock
 * deadline. A thread and its handle share one ThreadState, and the running thread holds its own
 * reference to it, so either side may end first. Critical sections wrap a recursive mutex and need
 * no setup or teardown.
 */
#include "platform/win32/sync.h"

#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32/error.h"
#include "platform/win32/handle_internal.h"

namespace tessory::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// A suspended start is refused, since threads here always start at once.
constexpr DWORD kCreateSuspended = 0x4;

// Waits on `ready` under `lock` for at most `milliseconds` (INFINITE: no
// limit). Returns whether `ready` held.
template <typename Ready>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
             DWORD milliseconds, Ready ready) {
  // INFINITE cannot be turned into a deadline, so it takes the wait with no time limit.
  if (milliseconds == INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  // The predicate form handles spurious wakeups and returns the predicate's final value. With 0
  // milliseconds the deadline is already past, so this only tests `ready` once.
  return cv.wait_until(
      lock, Clock::now() + std::chrono::milliseconds(milliseconds), ready);
}

class Event final : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kEvent;
  Event(bool manualReset, bool signalled)
      : HandleObject(kKind), manualReset_(manualReset), signalled_(signalled) {}

  // The flag is set under the lock, and the notify follows after it is released. A manual-reset
  // event wakes every waiter, while an auto-reset one wakes one, which clears the flag in Wait.
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      signalled_ = true;
    }
    if (manualReset_) {
      changed_.notify_all();
    } else {
      changed_.notify_one();
    }
  }

  // No notify is needed, because waiters only wake for a set flag.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }

  bool Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitFor(changed_, lock, milliseconds, [this] { return signalled_; })) {
      return false;
    }
    // The flag is cleared while the lock is still held, so among concurrent waiters on an
    // auto-reset event only one returns true for each Set.
    if (!manualReset_) signalled_ = false;  // this waiter takes the signal
    return true;
  }

 private:
  const bool manualReset_;
  std::mutex mutex_;  // guards signalled_; a leaf lock
  std::condition_variable changed_;
  bool signalled_;
};

// What a thread and its handle share; it lives as long as either does.
struct ThreadState {
  LPTHREAD_START_ROUTINE start;
  void* parameter;
  std::mutex mutex;  // guards `finished` and `exitCode`; a leaf lock
  std::condition_variable ended;
  bool finished = false;
  DWORD exitCode = 0;
};

class Thread final : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kThread;
  explicit Thread(std::shared_ptr<ThreadState> state)
      : HandleObject(kKind), state_(std::move(state)) {}

  bool Wait(DWORD milliseconds) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return WaitFor(state_->ended, lock, milliseconds,
                   [this] { return state_->finished; });
  }

 private:
  std::shared_ptr<ThreadState> state_;
};

// The argument is a heap-allocated shared_ptr made by CreateThread. Moving it into a local and
// deleting the holder leaves this thread with one reference that lives until the routine returns.
void* RunThread(void* argument) {
  // The thread's own reference to the state it shares with its handle.
  auto* reference = static_cast<std::shared_ptr<ThreadState>*>(argument);
  std::shared_ptr<ThreadState> state = std::move(*reference);
  delete reference;
  DWORD code = state->start(state->parameter);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // `finished` is set under the lock, so a waiter checking its predicate cannot miss it.
    // notify_all then wakes every thread waiting on any handle of this thread.
    state->finished = true;
    state->exitCode = code;
  }
  state->ended.notify_all();
  return nullptr;
}

// Thread identifiers come from this counter starting at 1, not from pthread ids.
std::atomic<DWORD> nextThreadId{1};

}  // namespace
}  // namespace tessory::win32

using tessory::win32::Event;
using tessory::win32::LookupHandleOf;
using tessory::win32::RegisterHandle;
using tessory::win32::Thread;
using tessory::win32::ThreadState;

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD creationFlags, DWORD* threadId) {
  // A null start routine or the suspended flag sets ERROR_INVALID_PARAMETER and returns null.
  if (start == nullptr || (creationFlags & tessory::win32::kCreateSuspended)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto state = std::make_shared<ThreadState>();
  state->start = start;
  state->parameter = parameter;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The thread is detached, so nothing ever joins it. Its end is observed only through `finished`
  // in the shared state.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A stack size of 0 keeps the pthread default. Smaller nonzero requests are raised to
  // PTHREAD_STACK_MIN.
  if (stackSize > 0) {
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes,
                              stackSize < minimum ? minimum : stackSize);
  }
  // This is the thread's own reference, handed over through a void pointer. It is deleted here
  // only when pthread_create fails, because then no thread took it.
  auto* threadReference = new std::shared_ptr<ThreadState>(state);
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, tessory::win32::RunThread,
                           threadReference);
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    delete threadReference;
    // EAGAIN, pthread_create's error for lacking resources, is reported as
    // ERROR_NOT_ENOUGH_MEMORY.
    SetLastError(err == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(err));
    return nullptr;
  }
  // The id is written only after the thread has started.
  if (threadId != nullptr) *threadId = tessory::win32::nextThreadId++;
  return RegisterHandle(std::make_shared<Thread>(std::move(state)));
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (name != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Any nonzero BOOL counts as true.
  return RegisterHandle(
      std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  auto object = LookupHandleOf<Event>(event);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto object = LookupHandleOf<Event>(event);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->Reset();
  return TRUE;
}

// Any handle found as neither an Event nor a Thread sets ERROR_INVALID_HANDLE and returns
// WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  bool signalled;
  if (auto event = LookupHandleOf<Event>(handle)) {
    signalled = event->Wait(milliseconds);
  } else if (auto thread = LookupHandleOf<Thread>(handle)) {
    signalled = thread->Wait(milliseconds);
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return signalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

void InitializeCriticalSection(CRITICAL_SECTION*) {
  // The mutex inside was made with the object.
}

void EnterCriticalSection(CRITICAL_SECTION* section) { section->mutex.lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) {
  section->mutex.unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

DWORD GetTickCount() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since);
  // The millisecond count is cut to its low 32 bits, which gives the wrap at 2^32.
  return static_cast<DWORD>(static_cast<uint64_t>(ms.count()));
}

void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
