// Placeholder until the write road lands.
#include "fs/upload_writer.h"

namespace tessory {

bool StartUploadWriter(const std::u16string&, HandleRecord*) { return false; }
int StreamWrite(UploadWriter*, const void*, uint32_t, int64_t, uint32_t*) {
  return -1;
}
bool StopUploadWriter(UploadWriter*) { return true; }

}  // namespace tessory
