// The request loop of a mounted drive.
//
// libfuse's own multi-threaded loop is not used: it cannot be ended from
// outside while a file on the drive stays open, and an unmount by another
// process (or a lazy one) must end it all the same. This loop serves the
// requests on worker threads of its own and ends when
// - the kernel ends the connection (an unmount while nothing is open), or
// - the mount disappears from the mount table (a lazy unmount while files
//   are open leaves the connection alive until they are closed), or
// - reading requests fails.
#pragma once

#include <functional>
#include <string>

struct fuse;
struct fuse_session;

namespace tessory::drive_host {

// How long the workers are given, once the loop ends, to finish the
// requests they are serving before `whileStuck` runs (see below).
constexpr int kUnmountGraceMs = 10000;

// Serves `session` on `threads` worker threads (at least 1) until one of
// the ends above; `device` is the mount's "major:minor" in the mount table.
// When workers are still serving requests kUnmountGraceMs after the loop
// ended, `whileStuck` runs, and again each second while they still are: the
// callbacks' chance to end what keeps them (a request waiting on a server
// that never finishes would otherwise hold the process). Returns after every
// worker has finished its request.
// Returns false when it ended because reading requests failed.
bool ServeUntilUnmounted(fuse_session* session, int threads,
                         const std::string& device,
                         const std::function<void()>& whileStuck);

// Fails every request still waiting on the connection of `device`, and
// every later one, through the kernel's control files (when the fusectl
// file system is mounted; otherwise nothing happens). Closing the server's
// end does the same, but a process forked from this one may hold a copy of
// it; without the abort its requests would wait forever.
void AbortConnection(const std::string& device);

// For a mount that is already gone from the mount table: closes the
// connection (aborting it as above) and lets libfuse forget the mount.
// libfuse's own unmount would unmount the folder by path unless the device
// reports an error, and the folder may meanwhile hold another mount; the
// device is therefore replaced by the writing end of a pipe without a
// reader, which reports one. Call instead of fuse_unmount, before
// fuse_destroy.
void ReleaseUnmountedSession(fuse* session, const std::string& device);

}  // namespace tessory::drive_host
