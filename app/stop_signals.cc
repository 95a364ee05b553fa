#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>

namespace tessory::cli {
namespace {

// Set by the SIGPIPE handler; read by the waiting thread. Lock-free, so
// that the handler may store to it.
std::atomic<bool> pipeBroken{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void NotePipeBroken(int) { pipeBroken.store(true); }

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // SA_RESTART: a write that raised it returns EPIPE; other calls that the
  // handler interrupts carry on.
  struct sigaction action {};
  action.sa_handler = NotePipeBroken;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

bool WaitForStopSignal(int milliseconds) {
  if (pipeBroken.load()) return true;
  sigset_t set = StopSet();
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return sigtimedwait(&set, nullptr, &wait) > 0 || pipeBroken.load();
}

}  // namespace tessory::cli
