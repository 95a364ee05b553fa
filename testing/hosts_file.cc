#include "testing/hosts_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tessory::testing {
namespace {

constexpr char kHostsPath[] = "/etc/hosts";

// True when the resolver isolation of the test programs is in effect: its
// hosts line is bound over /etc/nsswitch.conf, which it does only after
// moving the process into a mount namespace of its own. A bind mount made
// here then stays here.
bool ResolverIsolated() {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // "id parent major:minor root mount-point ..."
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (mountPoint == "/etc/nsswitch.conf") return true;
  }
  return false;
}

}  // namespace

ScopedHostsFile::ScopedHostsFile(const std::string& lines) {
  if (!ResolverIsolated()) return;
  char path[] = "/tmp/tessory-hosts.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  fchmod(fd, 0644);
  close(fd);
  path_ = path;
  SetLines(lines);
  active_ = mount(path_.c_str(), kHostsPath, nullptr, MS_BIND, nullptr) == 0;
}

ScopedHostsFile::~ScopedHostsFile() {
  if (active_) umount2(kHostsPath, MNT_DETACH);
  if (!path_.empty()) unlink(path_.c_str());
}

void ScopedHostsFile::SetLines(const std::string& lines) {
  // In place: the bind mount shows this very file.
  const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < lines.size()) {
    const ssize_t n = write(fd, lines.data() + done, lines.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace tessory::testing
