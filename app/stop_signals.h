// SIGINT and SIGTERM taken synchronously: blocked in every thread and
// waited for by the thread that runs the mount.
#pragma once

namespace tessory::cli {

// Blocks both signals in the calling thread and every thread it starts
// afterwards. Call before any thread is started.
void BlockStopSignals();

// Waits up to `milliseconds` for SIGINT or SIGTERM; true when one came.
bool WaitForStopSignal(int milliseconds);

}  // namespace tessory::cli
