/*
 * Close releases only a valid handle and always leaves INVALID_HANDLE_VALUE, so repeated calls do
 * nothing.
 */
#include "fs/transfer/local_handle.h"

#include "platform/win32/file.h"

namespace tessory {

void LocalHandle::Close() {
  if (valid()) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace tessory
