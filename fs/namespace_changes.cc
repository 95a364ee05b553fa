// Placeholder until the write road lands.
#include "fs/callbacks.h"

namespace tessory {

int CreateDirectory(LPCWSTR, PDOKAN_FILE_INFO) { return -1; }
int DeleteEntry(LPCWSTR, PDOKAN_FILE_INFO) { return 0; }
int MoveFile(LPCWSTR, LPCWSTR, BOOL, PDOKAN_FILE_INFO) { return -1; }
int SetEndOfFile(LPCWSTR, LONGLONG, PDOKAN_FILE_INFO) { return -1; }
int SetAllocationSize(LPCWSTR, LONGLONG, PDOKAN_FILE_INFO) { return 0; }

}  // namespace tessory
