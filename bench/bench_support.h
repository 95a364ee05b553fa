// What the drive benchmarks share: shell commands, background programs,
// mount checks, peak memory and test files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/ftp_server.h"

namespace tessory::bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d);

// Runs `command` with sh -c; answers its standard output and puts the exit
// status in *status.
std::string Shell(const std::string& command, int* status = nullptr);

bool IsMountPoint(const std::string& path);

// The peak resident memory of a process (VmHWM), in KiB; -1 when unknown.
long PeakKiB(pid_t pid);

// Writes `bytes` pseudo-random bytes to `path`.
void MakeFile(const std::string& path, uint64_t bytes);

// The kind of FTP server a benchmark runs against, from a "--server=NAME"
// argument (vsftpd, proftpd or pureftpd), which is taken out of argv;
// vsftpd when there is none. False for a name of no kind.
bool TakeServerKind(int* argc, char** argv, testing::FtpServerKind* kind);

// A benchmark's server of `kind`: the test harness's configuration with the
// passive ports 61000-61999 (above the system's ephemeral ports) instead of
// a slot's few, since the kernel's parallel reads of a mount each hold one.
testing::FtpServerOptions BenchServerOptions(testing::FtpServerKind kind);

// Whether two files hold the same bytes (cmp).
bool SameBytes(const std::string& a, const std::string& b);

// A program run in the background, with its output in `logPath` and
// `extraEnvironment` ("NAME=value") added, until Stop (SIGTERM, then
// reaped).
class Background final {
 public:
  Background(std::vector<std::string> argv,
             const std::vector<std::string>& extraEnvironment,
             const std::string& logPath);
  ~Background() { Stop(); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  pid_t pid() const { return pid_; }
  void Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace tessory::bench
