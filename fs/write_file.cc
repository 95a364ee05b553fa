// Placeholder until the write road lands.
#include "fs/callbacks.h"

namespace tessory {

int WriteFile(LPCWSTR, LPCVOID, DWORD, LPDWORD, LONGLONG, PDOKAN_FILE_INFO) {
  return -1;
}

}  // namespace tessory
