// What the peers' command-line programs share.
#pragma once

namespace tessory::peers {

// Blocks SIGINT and SIGTERM in the calling thread and the threads it starts
// afterwards; call first thing in main.
void BlockStopSignals();
// Waits until SIGINT or SIGTERM arrives.
void WaitForStopSignal();

}  // namespace tessory::peers
