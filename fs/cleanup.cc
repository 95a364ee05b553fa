// Placeholder until the write road lands: closes the handle and releases it.
#include "fs/callbacks.h"
#include "fs/directory_cache.h"
#include "fs/open_file_table.h"
#include "fs/paths.h"
#include "platform/win32/file.h"

namespace tessory {

// Closes the OS handle kept in info->Context, then has the table release the path's entry; a zero
// Context returns -1 before anything is closed or released.
int Cleanup(LPCWSTR fileName, PDOKAN_FILE_INFO info) {
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;
  if (info->Context == 0) return -1;
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context)));
  TableRequest request;
  request.path = path;
  request.fileInfo = info;
  CleanupOrder order;
  int32_t marker = 0;
  request.cleanupOut = &order;
  request.markerOut = &marker;
  CallTable(kReleaseHandle, request);
  // Zeroing Context makes a second Cleanup on the same info return -1 at the check above rather
  // than closing the handle again.
  info->Context = 0;
  return 0;
}

}  // namespace tessory
