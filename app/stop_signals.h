// The signals that end a mount, taken synchronously where the system allows:
// SIGINT, SIGTERM and SIGHUP (the terminal closed) are blocked in every
// thread and waited for by the thread that runs the mount. SIGPIPE (the
// program reading our output ended) is raised in whichever thread wrote, so
// it cannot be waited for: a handler notes it and the wait reports it.
// Every one of them ends the mount the same way: uploads under way finish
// (or are kept), the folder is unmounted, and the process exits.
#pragma once

namespace tessory::cli {

// Blocks the waited-for signals in the calling thread and every thread it
// starts afterwards, and installs the SIGPIPE handler. Call before any
// thread is started.
void BlockStopSignals();

// Waits up to `milliseconds` for a stop signal; true when one came (now or
// since the start; a SIGPIPE is seen within `milliseconds` at the latest).
bool WaitForStopSignal(int milliseconds);

}  // namespace tessory::cli
