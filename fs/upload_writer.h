// Streams a file that the file manager copies onto the drive straight to the
// NAS, one write at a time, on a thread of its own.
#pragma once

#include <cstdint>
#include <string>

#include "fs/internet_handle.h"
#include "platform/win32/types.h"

namespace tessory {

struct HandleRecord;

// Shared between the WriteFile callback (which hands it one write at a time)
// and its thread. Owned by the thread once started; the thread frees it when
// it ends.
struct UploadWriter;

// Start: opens the remote file for writing and starts the thread; marks the
// record (uploadActive, uploadWriter, modified). False when anything fails
// (nothing is left behind). Runs under tableLock.
bool StartUploadWriter(const std::u16string& remotePath, HandleRecord* record);

// Hands one write to the writer and waits for it (bounded). Answers 0 with
// *written set, or -1. Must not be called under tableLock.
int StreamWrite(UploadWriter* writer, const void* buffer, uint32_t length,
                int64_t offset, uint32_t* written);

// Stop: completes the upload (closing the remote file), ends the thread.
// Answers whether the server accepted the upload. The writer must not be
// used again.
bool StopUploadWriter(UploadWriter* writer);

}  // namespace tessory
