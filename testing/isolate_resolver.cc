// Linked into every test program: before any test runs, the process moves
// into a mount namespace of its own in which name resolution consults only
// the hosts file and the local names (".localhost" resolves to loopback,
// everything else is "not found" at once). A test's look-up of a name that
// must not resolve then never becomes a query that leaves this machine.
// Children (vsftpd, the command line, ls) inherit the namespace; mounts made
// inside it vanish with the test process.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

bool IsolateResolver() {
  if (getenv("TESSORY_TEST_KEEP_RESOLVER") != nullptr) return false;
  std::ifstream in("/etc/nsswitch.conf");
  std::ostringstream config;
  config << "hosts: files myhostname\n";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("hosts:", 0) != 0) config << line << "\n";
  }
  if (unshare(CLONE_NEWNS) != 0) {
    std::fprintf(stderr,
                 "tests: no private mount namespace; the real "
                 "resolver stays in use\n");
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return false;
  }
  char path[] = "/tmp/tessory-nsswitch.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  std::string text = config.str();
  bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  close(fd);
  bool bound = written && mount(path, "/etc/nsswitch.conf", nullptr, MS_BIND,
                                nullptr) == 0;
  unlink(path);  // the bind mount keeps the file alive
  return bound;
}

const bool resolverIsolated = IsolateResolver();

}  // namespace
