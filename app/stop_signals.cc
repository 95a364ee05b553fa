#include "app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace tessory::cli {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitForStopSignal(int milliseconds) {
  sigset_t set = StopSet();
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

}  // namespace tessory::cli
