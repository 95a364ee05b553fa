// Streams a file that the file manager copies onto the drive straight to the
// NAS, one write at a time, on a thread of its own.
//
// The writer keeps its own copy of every write's bytes, so a caller may
// free its buffer as soon as the call returns, also after a time-out.
// Bytes reach the NAS in offset order: a write waits until the stream has
// reached its offset. A write that fails or times out breaks the stream for
// good; the table then ends streaming for the handle, and the whole cache
// copy (which holds every write too) is uploaded at cleanup.
#pragma once

#include <cstdint>
#include <string>

#include "fs/nas/internet_handle.h"
#include "platform/win32/types.h"

namespace tessory {

struct HandleRecord;

// Shared between the WriteFile callbacks of one handle and the writer's
// thread. Made by StartUploadWriter; after StopUploadWriter it is freed once
// no WriteFile call that might still hold its address is running (see
// StreamCallScope).
struct UploadWriter;

// Start: opens the remote file for writing (the guarded connect and open,
// each with its retry) and starts the thread; marks the record
// (uploadActive, uploadWriter, modified). False when anything fails (nothing
// is left behind). Runs under tableLock.
bool StartUploadWriter(const std::u16string& remotePath, HandleRecord* record);

// Hands one write, the bytes at `offset`, to the writer: a copy joins the
// writer's queue, which its thread sends while the caller goes on. Waits,
// at most kStreamWaitMs in all, until the writes before `offset` have been
// handed over and the queue (kStreamQueueBytes) has room. Answers 0 with
// *written = length, or -1: the stream is broken (a send failed, a wait
// ran out, the writer was stopped, or `offset` never came). A send that
// fails after its write returned breaks the stream too, which the next
// write or the stop reports. A length of 0 answers 0 at once. Must not be
// called under tableLock; the caller holds a StreamCallScope from before it
// read `writer` out of the table until this returns.
int StreamWrite(UploadWriter* writer, const void* buffer, uint32_t length,
                int64_t offset, uint32_t* written);

// Stop: completes the upload (the thread sends what is queued, closes the
// remote file, which reads the server's final reply, then the connection)
// and ends the thread.
// Answers whether the server accepted the upload: false at once for a
// broken stream, false when the close is refused or takes longer than
// kStopWaitMs. The writer must not be used again. Runs under tableLock.
bool StopUploadWriter(UploadWriter* writer);

// A mark of the stops made so far, taken before a release.
uint64_t StreamStopMark();
// Whether a writer of `remotePath` stopped after `mark` with its upload
// accepted by the server: the NAS then has the whole content that the cache
// copy holds too. Forgets every stop of `remotePath` it has recorded, so an
// old stop (a writer stopped at an unmount) never counts for a later
// release.
bool TakeAcceptedStream(const std::u16string& remotePath, uint64_t mark);

// Waits (at most `milliseconds`) until no stopped writer of `remotePath` is
// still sending or closing, so that a new upload of the same name cannot be
// overtaken by an old stream's late bytes. Answers whether none is left.
bool WaitForStreamsOf(const std::u16string& remotePath, uint32_t milliseconds);

// Held by a WriteFile call around the table's WriteData and the StreamWrite
// that follows: writers stopped meanwhile (by another call of the same
// handle, by a release) are freed only once no such scope is open.
class StreamCallScope final {
 public:
  StreamCallScope();
  ~StreamCallScope();
  StreamCallScope(const StreamCallScope&) = delete;
  StreamCallScope& operator=(const StreamCallScope&) = delete;
};

constexpr uint32_t kStreamWaitMs = 10000;
constexpr uint32_t kStopWaitMs = 60000;
constexpr size_t kStreamQueueBytes = 4 << 20;

// For tests: the wait of StreamWrite (default kStreamWaitMs).
void SetStreamWaitForTesting(uint32_t milliseconds);

}  // namespace tessory
