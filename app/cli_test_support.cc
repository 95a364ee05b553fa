/*
 * Starts tessory-cli as a child process with posix_spawn and follows it to its end by polling
 * waitpid against a deadline. The child's standard input is /dev/null, and its standard output and
 * error go to two files named after a per-process counter under the given folder; standard output
 * can instead go to a descriptor the caller passes. CliProcess keeps the pid, whether the child
 * was reaped and its exit status; Wait fills these, and Signal and the destructor check them so a
 * reaped pid is never signalled. RunCliToEnd wraps one child from start to end, and the mount
 * helpers poll /proc/self/mountinfo.
 */
#include "app/cli_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

// The inherited environment, filtered before it is handed to each child.
extern char** environ;

namespace tessory::cli {
namespace {

// A file that cannot be opened gives an empty string, since its buffer yields no bytes.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// For example "my\040dir" gives "my dir": at the backslash the three octal digits 040 give 32, a
// space, and i skips past them. A backslash with fewer than three characters after it is copied as
// it stands.
std::string Unescape(const std::string& field) {
  // mountinfo writes spaces and a few others as \ooo.
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.push_back(
          static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::string& folder, int outputFd) {
  // Each spawn in this test binary gets its own pair of files, such as cli1.out and cli1.err, then
  // cli2.out and cli2.err.
  static int counter = 0;
  const std::string stem = folder + "/cli" + std::to_string(++counter);
  outPath_ = stem + ".out";
  errPath_ = stem + ".err";

  std::vector<std::string> argv{TESSORY_CLI_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers;
  // The pointers point into `argv`'s strings, which stay alive until posix_spawn has returned.
  for (std::string& word : argv) argvPointers.push_back(word.data());
  argvPointers.push_back(nullptr);

  // A variable given in `environment` replaces the inherited one (the
  // first of two entries of a name is the one a program reads).
  auto given = [&environment](const std::string& entry) {
    // The name keeps its '=', so "PATH=" does not match "PATHX=value". An entry without '=' gives
    // an empty name, which every given entry matches, so that entry is dropped whenever any
    // variable is given.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& mine : environment) {
      if (mine.rfind(name, 0) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // An inherited password is always dropped, so a child sees TESSORY_PASSWORD only when the test
    // passes it in `environment`.
    if (text.rfind("TESSORY_PASSWORD=", 0) == 0 || given(text)) continue;
    env.push_back(text);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envPointers;
  for (std::string& entry : env) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Any read of standard input gets end of file at once, so the child cannot block waiting for
  // input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outputFd >= 0) {
    // The caller keeps ownership of `outputFd`; outPath_ is then never created, so Output() reads
    // nothing.
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A session of its own: no terminal to prompt on, and the test's own
  // signals stay away from it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // If the spawn fails, pid_ stays -1, so Wait answers -1 and Signal and the destructor do
  // nothing.
  if (posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                  argvPointers.data(), envPointers.data()) == 0) {
    pid_ = pid;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

CliProcess::~CliProcess() {
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  // Wait also answers -1 for a child that a signal ended; reaped_ then tells the two cases apart,
  // so a child that is already gone is not killed again.
  if (Wait(20000) == -1 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Wait(0) calls waitpid once and returns without sleeping. After the child is reaped, every later
// call answers the stored status without calling waitpid.
int CliProcess::Wait(int milliseconds) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  while (!reaped_) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

std::string CliProcess::Output() const { return ReadAll(outPath_); }
std::string CliProcess::Errors() const { return ReadAll(errPath_); }

// On a timeout the outputs hold only what was written so far, and the destructor then stops the
// child.
int RunCliToEnd(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment,
                const std::string& folder, std::string* out, std::string* err,
                int milliseconds) {
  CliProcess cli(arguments, environment, folder);
  int status = cli.Wait(milliseconds);
  *out = cli.Output();
  *err = cli.Errors();
  return status;
}

// The pipe is read in 4096-byte chunks until end of file, and standard error is not captured.
// *status is -1 when popen fails or the shell was ended by a signal.
std::string Shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), n);
  }
  int result = pclose(pipe);
  if (status != nullptr) {
    *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  }
  return output;
}

bool IsMountPoint(const std::string& path) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    // The fifth field of a mountinfo line is the mount point. The comparison is exact, so `path`
    // must be absolute and written the same way, with no trailing slash.
    fields >> id >> parent >> device >> root >> mountPoint;
    if (Unescape(mountPoint) == path) return true;
  }
  return false;
}

// Answers true at once when the path is already in the wanted state, and false once the deadline
// passes; it checks every 20 ms.
bool WaitForMountState(const std::string& path, bool mounted,
                       int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  while (IsMountPoint(path) != mounted) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tessory::cli
