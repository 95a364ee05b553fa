#include "testing/kernel_caches.h"

#include <fcntl.h>
#include <unistd.h>

namespace tessory::testing {

bool DropUnusedNamesAndInodes() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // 2: names and inodes only; the page cache stays.
  const bool written = write(fd, "2\n", 2) == 2;
  close(fd);
  return written;
}

}  // namespace tessory::testing
