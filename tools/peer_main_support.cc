/*
 * Blocks SIGINT and SIGTERM so that main can later wait for them with sigwait instead of handling
 * them asynchronously.
 */
#include "tools/peer_main_support.h"

#include <signal.h>

namespace tessory::peers {
namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  // Threads started after this inherit the mask.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void WaitForStopSignal() {
  sigset_t signals = StopSignals();
  int received = 0;
  // Which of the two signals arrived is ignored.
  sigwait(&signals, &received);
}

}  // namespace tessory::peers
