// A child process that runs a copy of a program under a chosen file name,
// for tests of what the engine makes of a requesting process's image name
// (for example a copy of /bin/sleep named "explorer.exe").
#pragma once

#include <cstdint>
#include <string>

namespace tessory::testing {

class NamedChildProcess final {
 public:
  // Copies `program` to `folder` + "/" + `name` and runs the copy with one
  // argument. Once constructed, the child runs the copy (its image is the
  // copy); pid() is 0 when it could not be started. Killed and reaped when
  // the object ends.
  NamedChildProcess(const std::string& program, const std::string& folder,
                    const std::string& name, const std::string& argument);
  ~NamedChildProcess();
  NamedChildProcess(const NamedChildProcess&) = delete;
  NamedChildProcess& operator=(const NamedChildProcess&) = delete;

  uint32_t pid() const { return pid_; }

 private:
  uint32_t pid_ = 0;
};

// The id of the calling process.
uint32_t CurrentProcessId();

}  // namespace tessory::testing
