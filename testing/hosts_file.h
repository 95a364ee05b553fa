// For tests of a name that stops resolving: while it lives, /etc/hosts of
// the test process is a file of the test's own, whose lines the test sets.
// Only inside the private mount namespace that every test program enters
// (testing/isolate_resolver.cc), where the resolver reads the hosts file
// first; elsewhere it changes nothing and active() is false.
#pragma once

#include <string>

namespace tessory::testing {

class ScopedHostsFile final {
 public:
  explicit ScopedHostsFile(const std::string& lines);
  ~ScopedHostsFile();  // the machine's hosts file again
  ScopedHostsFile(const ScopedHostsFile&) = delete;
  ScopedHostsFile& operator=(const ScopedHostsFile&) = delete;

  bool active() const { return active_; }
  // Replaces the lines; the next look-up reads them. Any thread.
  void SetLines(const std::string& lines);

 private:
  std::string path_;
  bool active_ = false;
};

}  // namespace tessory::testing
