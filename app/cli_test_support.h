// Test support: tessory-cli run as a user would run it, and the shell tools
// run against its mount.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessory::cli {

// tessory-cli started in the background with `arguments` and, added to the
// environment (in place of inherited variables of the same names),
// `environment` ("NAME=value"). Its standard output and error
// go to files of `folder`; with `outputFd` at 0 or more, its standard output
// is that descriptor instead (Output() is then empty). The destructor stops
// it (SIGTERM, then SIGKILL) and reaps it.
class CliProcess final {
 public:
  CliProcess(const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment,
             const std::string& folder, int outputFd = -1);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  int pid() const { return pid_; }
  // The exit status once it has ended within `milliseconds`; -1 when it is
  // still running (or was ended by a signal).
  int Wait(int milliseconds);
  void Signal(int signal);
  std::string Output() const;  // standard output so far
  std::string Errors() const;  // standard error so far

 private:
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string outPath_;
  std::string errPath_;
};

// A pseudo-terminal for a program's output: Fd() is its terminal side (raw:
// what is written arrives as it is), and what is written there is collected
// by a reading thread of its own, so that the writer never waits.
class Terminal final {
 public:
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return terminal_ >= 0; }
  int Fd() const { return terminal_; }
  std::string Output() const;  // everything written so far

 private:
  void Read();

  int controller_ = -1;
  int terminal_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;  // guards output_
  std::string output_;
  std::thread reader_;
};

// Runs tessory-cli to its end (at most `milliseconds`); answers the exit
// status and fills the outputs.
int RunCliToEnd(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment,
                const std::string& folder, std::string* out, std::string* err,
                int milliseconds = 60000);

// Runs `command` with sh -c; answers its standard output and puts the exit
// status in *status.
std::string Shell(const std::string& command, int* status = nullptr);

// `path` is a mount point (per /proc/self/mountinfo).
bool IsMountPoint(const std::string& path);

// Waits up to `milliseconds` until IsMountPoint(path) equals `mounted`.
bool WaitForMountState(const std::string& path, bool mounted, int milliseconds);

}  // namespace tessory::cli
