/*
 * Exercises the threads, events, critical sections, handle closing, per-thread last error and tick
 * count from sync.h, using threads started with CreateThread itself. Waiter threads write their
 * outcomes into shared job records. The tests read those records only after joining the threads
 * with WaitForSingleObject on their handles, so each result is complete before it is counted.
 */
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace {

// Closes a handle at the end of a test.
struct HandleCloser {
  // The handle is closed when the test's scope ends, whether the test passes or returns early on a
  // failed ASSERT.
  HANDLE handle;
  ~HandleCloser() { CloseHandle(handle); }
};

struct WaitJob {
  HANDLE event;
  DWORD timeout;
  // The field is atomic because a waiter thread writes it, and it starts as WAIT_FAILED so a
  // waiter that never wrote is counted as neither result.
  std::atomic<DWORD> result{WAIT_FAILED};
};

DWORD WaitOnEvent(void* parameter) {
  auto* job = static_cast<WaitJob*>(parameter);
  job->result = WaitForSingleObject(job->event, job->timeout);
  return 0;
}

// Starts one waiter per job and returns their thread handles.
std::vector<HANDLE> StartWaiters(std::vector<WaitJob>& jobs) {
  std::vector<HANDLE> threads;
  for (auto& job : jobs) {
    // Each thread gets a pointer into `jobs`, so the vector must not grow or be destroyed before
    // JoinAll.
    threads.push_back(CreateThread(nullptr, 0, WaitOnEvent, &job, 0, nullptr));
  }
  return threads;
}

void JoinAll(const std::vector<HANDLE>& threads) {
  for (HANDLE thread : threads) {
    // Waiting with INFINITE on a thread handle returns only after the routine has returned, so the
    // job's result has been stored.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
  }
}

int CountResults(const std::vector<WaitJob>& jobs, DWORD result) {
  int count = 0;
  for (const auto& job : jobs) count += job.result == result ? 1 : 0;
  return count;
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HandleCloser closer{event};
  std::vector<WaitJob> jobs(3);
  for (auto& job : jobs) {
    job.event = event;
    // The 300 ms limit lets the two waiters that get no signal end with WAIT_TIMEOUT instead of
    // hanging.
    job.timeout = 300;
  }
  std::vector<HANDLE> threads = StartWaiters(jobs);
  // Whether or not the waiters are already waiting, exactly one takes it.
  ASSERT_TRUE(SetEvent(event));
  JoinAll(threads);
  EXPECT_EQ(CountResults(jobs, WAIT_OBJECT_0), 1);
  EXPECT_EQ(CountResults(jobs, WAIT_TIMEOUT), 2);
  // The one signal was consumed by the waiter that took it, so a zero-timeout wait finds the event
  // clear.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "was reset";
}

TEST(EventTest, ManualResetReleasesAllUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  HandleCloser closer{event};
  std::vector<WaitJob> jobs(3);
  for (auto& job : jobs) {
    job.event = event;
    // No timeout is used here, because a manual-reset event must release every waiter.
    job.timeout = INFINITE;
  }
  std::vector<HANDLE> threads = StartWaiters(jobs);
  ASSERT_TRUE(SetEvent(event));
  JoinAll(threads);
  EXPECT_EQ(CountResults(jobs, WAIT_OBJECT_0), 3);
  // A manual-reset event stays set after releasing its waiters, until ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "stays set";
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST(EventTest, InitialStateAndTimedWait) {
  HANDLE set = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE unset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HandleCloser closeSet{set}, closeUnset{unset};
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);
  // The initial signal of an auto-reset event is consumed by the first wait, so the second
  // zero-timeout wait times out.
  EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_TIMEOUT) << "auto-reset";

  DWORD before = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(unset, 60), WAIT_TIMEOUT);
  // 59 rather than 60 allows for both readings being cut to whole milliseconds.
  EXPECT_GE(GetTickCount() - before, 59u) << "returned before its time";
}

TEST(EventTest, NamedEventsAreRefused) {
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"Global\\x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

struct Work {
  HANDLE started;
  std::atomic<bool> done{false};
};

// Signals `started` as soon as it runs, then sleeps 50 ms before setting `done`, so a check made
// right after creation finds the thread still running.
DWORD SlowWork(void* parameter) {
  auto* work = static_cast<Work*>(parameter);
  SetEvent(work->started);
  Sleep(50);
  work->done = true;
  return 7;
}

struct Watcher {
  HANDLE thread;
  Work* work;
  std::atomic<bool> sawDone{false};
};

DWORD WatchThread(void* parameter) {
  auto* watcher = static_cast<Watcher*>(parameter);
  if (WaitForSingleObject(watcher->thread, INFINITE) == WAIT_OBJECT_0) {
    // `done` is set before the routine returns, so seeing it true here shows the handle's wait
    // ended only after the thread's routine finished.
    watcher->sawDone = watcher->work->done.load();
  }
  return 0;
}

TEST(ThreadTest, HandleWaitsForTheEndFromAnotherThread) {
  Work work;
  work.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HandleCloser closeStarted{work.started};
  DWORD id = 0;
  HANDLE worker = CreateThread(nullptr, 0, SlowWork, &work, 0, &id);
  ASSERT_NE(worker, nullptr);
  EXPECT_NE(id, 0u);
  // The worker is still sleeping, so a zero-timeout wait on its handle times out.
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_TIMEOUT);

  // The handle is passed to a second thread, which waits on it.
  Watcher watcher{worker, &work};
  HANDLE watching = CreateThread(nullptr, 0, WatchThread, &watcher, 0, nullptr);
  ASSERT_NE(watching, nullptr);
  // The 5000 ms limit keeps a broken thread wait from hanging the test.
  EXPECT_EQ(WaitForSingleObject(watching, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(watcher.sawDone);
  // The shared state keeps `finished` set, so later waits on the handle still succeed at once.
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0) << "stays ended";
  EXPECT_TRUE(CloseHandle(watching));
  EXPECT_TRUE(CloseHandle(worker));
}

TEST(ThreadTest, RunsOnAfterItsHandleIsClosed) {
  Work work;
  work.started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HandleCloser closeStarted{work.started};
  // The 64 KiB stack size exercises the stack-size path of CreateThread.
  HANDLE worker = CreateThread(nullptr, 64 * 1024, SlowWork, &work, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  // The handle is closed while the thread runs. The thread keeps its own reference to the shared
  // state and goes on.
  ASSERT_TRUE(CloseHandle(worker));
  EXPECT_EQ(WaitForSingleObject(work.started, 5000), WAIT_OBJECT_0);
  while (!work.done) Sleep(5);
}

TEST(HandleTest, ClosingWhatIsNoHandleFails) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  const struct {
    const char* name;
    HANDLE handle;
  } cases[] = {
      {"null", nullptr},
      {"invalid", INVALID_HANDLE_VALUE},
      {"closed", event},
  };
  for (const auto& c : cases) {
    // Clearing the last error first shows that each failing call sets ERROR_INVALID_HANDLE itself.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(c.handle)) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.name;
    EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED) << c.name;
    EXPECT_FALSE(SetEvent(c.handle)) << c.name;
  }
}

TEST(LastErrorTest, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  std::atomic<DWORD> seen{12345};
  // A lambda with no captures converts to the plain function pointer that LPTHREAD_START_ROUTINE
  // needs.
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* parameter) -> DWORD {
        *static_cast<std::atomic<DWORD>*>(parameter) = GetLastError();
        SetLastError(ERROR_DISK_FULL);
        return 0;
      },
      &seen, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  // The new thread starts with ERROR_SUCCESS, not its creator's ERROR_ACCESS_DENIED, and its own
  // ERROR_DISK_FULL stays in that thread.
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

struct Counting {
  CRITICAL_SECTION section;
  int count = 0;
};

DWORD CountUnderSection(void* parameter) {
  auto* counting = static_cast<Counting*>(parameter);
  for (int i = 0; i < 10000; ++i) {
    EnterCriticalSection(&counting->section);
    // A second Enter on the same thread must not block, because the section is a recursive mutex.
    EnterCriticalSection(&counting->section);  // recursive, as on Windows
    ++counting->count;
    LeaveCriticalSection(&counting->section);
    LeaveCriticalSection(&counting->section);
  }
  return 0;
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  Counting counting;
  InitializeCriticalSection(&counting.section);
  HANDLE a = CreateThread(nullptr, 0, CountUnderSection, &counting, 0, nullptr);
  HANDLE b = CreateThread(nullptr, 0, CountUnderSection, &counting, 0, nullptr);
  WaitForSingleObject(a, INFINITE);
  WaitForSingleObject(b, INFINITE);
  CloseHandle(a);
  CloseHandle(b);
  // Two threads with 10000 increments each give 20000 only if no increment overlapped another.
  EXPECT_EQ(counting.count, 20000);
  DeleteCriticalSection(&counting.section);
}

TEST(TickCountTest, AdvancesWithSleep) {
  DWORD before = GetTickCount();
  Sleep(30);
  // Unsigned subtraction gives the right difference even when the tick count wraps between the two
  // readings.
  DWORD elapsed = GetTickCount() - before;  // wraps correctly in unsigned
  EXPECT_GE(elapsed, 29u);
}

}  // namespace
