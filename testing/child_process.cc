/*
 * Starts a child under a chosen image name by copying the program to that name, making the copy
 * executable and exec'ing it from a forked child. A close-on-exec pipe lets the constructor wait
 * until the exec has taken place. Any failure before the fork leaves pid() at 0, and the
 * destructor kills and reaps the child when one was started.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace tessory::testing {

NamedChildProcess::NamedChildProcess(const std::string& program,
                                     const std::string& folder,
                                     const std::string& name,
                                     const std::string& argument) {
  const std::string image = folder + "/" + name;
  std::error_code error;
  std::filesystem::copy_file(
      program, image, std::filesystem::copy_options::overwrite_existing, error);
  // Returning here leaves pid_ at 0, so the destructor does nothing.
  if (error || chmod(image.c_str(), 0755) != 0) return;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    execl(image.c_str(), image.c_str(), argument.c_str(),
          static_cast<char*>(nullptr));
    // _exit skips the parent's atexit handlers and stdio flushes, which the forked copy must not
    // run.
    _exit(127);
  }
  close(ready[1]);
  if (pid > 0) {
    // The pipe's write end closes at the exec, so from then on the child's
    // image is the copy.
    char unused;
    // read returns 0 only once every write end is closed: the parent's just above, and the child's
    // at exec or exit.
    while (read(ready[0], &unused, 1) > 0) {
    }
    pid_ = static_cast<uint32_t>(pid);
  }
  close(ready[0]);
}

NamedChildProcess::~NamedChildProcess() {
  if (pid_ == 0) return;
  kill(static_cast<pid_t>(pid_), SIGKILL);
  // Reaping after SIGKILL keeps the child from lingering as a zombie.
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace tessory::testing
