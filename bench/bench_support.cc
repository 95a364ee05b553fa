/*
 * Helpers for the drive benchmarks: Shell runs commands through popen and reports their exit
 * status, which SameBytes and IsMountPoint rely on; there is also argument and server setup, and
 * test files that are the same on every run. Background spawns a program with its output in a log
 * and kills and reaps it in Stop or its destructor.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>

extern char** environ;

namespace tessory::bench {

bool TakeServerKind(int* argc, char** argv, testing::FtpServerKind* kind) {
  *kind = testing::FtpServerKind::kVsftpd;
  constexpr std::string_view kOption = "--server=";
  bool known = true;
  // Arguments other than --server move down over it, and the program name stays at index 0; with
  // several --server options, the last one decides both kind and the answer.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, kOption.size()) == kOption) {
      known = testing::FtpServerKindFromName(
          std::string(arg.substr(kOption.size())), kind);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  // argv stays null-terminated after the compaction.
  argv[kept] = nullptr;
  return known;
}

testing::FtpServerOptions BenchServerOptions(testing::FtpServerKind kind) {
  testing::FtpServerOptions options;
  options.kind = kind;
  options.passiveFirst = 61000;
  options.passiveLast = 61999;
  return options;
}

bool SameBytes(const std::string& a, const std::string& b) {
  int status = -1;
  Shell("cmp -s '" + a + "' '" + b + "'", &status);
  return status == 0;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

std::string Shell(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  const int rc = pclose(pipe);
  // A child ended by a signal reports -1, so callers treat it as failure like any other nonzero
  // status.
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

bool IsMountPoint(const std::string& path) {
  int status = -1;
  Shell("mountpoint -q '" + path + "'", &status);
  return status == 0;
}

long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // std::stol skips the spaces after the six-character key and stops at the unit, so "VmHWM:
    // 2048 kB" gives 2048.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void MakeFile(const std::string& path, uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1024 * 1024);
  // A fixed seed for the xorshift steps makes every run write the same bytes; the last block is
  // cut short, so 2.5 MiB is written as 1, 1 and 0.5 MiB.
  uint64_t state = 88172645463325252ULL;
  for (uint64_t done = 0; done < bytes; done += block.size()) {
    for (char& c : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      c = static_cast<char>(state);
    }
    out.write(block.data(), std::min<uint64_t>(block.size(), bytes - done));
  }
}

Background::Background(std::vector<std::string> argv,
                       const std::vector<std::string>& extraEnvironment,
                       const std::string& logPath) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env(extraEnvironment);
  // The extra variables come before the inherited ones in the child's environment.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Standard error goes to the same log as standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(),
                   envp.data()) != 0) {
    // A failed spawn leaves pid_ at -1, so Stop does nothing.
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

void Background::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Waiting reaps the child and blocks until it has exited.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tessory::bench
