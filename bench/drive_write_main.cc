// The drive's write road against one vsftpd, next to curl and to rclone's
// mount (--vfs-cache-mode writes):
//   1. copying one large file onto the drive (an ordinary cp, whose file is
//      uploaded when it is closed, and a cp under the file manager's image
//      name, whose file streams to the NAS while it is written), next to
//      curl's STOR and a cp onto rclone's mount;
//   2. creating 1,000 small files, next to rclone;
//   3. tessory-cli's peak memory once a 1 GiB copy has reached the NAS.
// A copy counts as done when the server's log shows the whole upload: both
// mounts upload after close(2) has returned.
//
//   drive_write [MiB]   (default 256; needs root)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"

namespace {

using tessory::bench::Background;
using tessory::bench::Clock;
using tessory::bench::IsMountPoint;
using tessory::bench::MakeFile;
using tessory::bench::PeakKiB;
using tessory::bench::Seconds;
using tessory::bench::Shell;
using tessory::testing::kFtpTestPassword;
using tessory::testing::kFtpTestUser;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr int kSmallFiles = 1000;

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Lines of the server's log of finished uploads whose text holds `path`
// (quoted as the log quotes it) and does not report 0 bytes.
int Uploads(const std::string& log, const std::string& path) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("OK UPLOAD") != std::string::npos &&
        line.find(path) != std::string::npos &&
        line.find(", 0 bytes") == std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Seconds from the start of `command` until the log shows `uploads` more
// non-empty uploads of names holding `path`, or -1.
double TimeUntilUploaded(const std::string& command, const std::string& log,
                         const std::string& path, int uploads) {
  const int before = Uploads(log, path);
  const auto start = Clock::now();
  int status = -1;
  Shell(command, &status);
  if (status != 0) return -1;
  if (!WaitFor([&] { return Uploads(log, path) >= before + uploads; }, 600)) {
    return -1;
  }
  return Seconds(Clock::now() - start);
}

void Row(const char* what, double ours, double theirs, const char* unit,
         const char* other) {
  std::printf("  %-30s tessory %8.2f %-6s %-7s %8.2f %-6s ratio %.2f\n", what,
              ours, unit, other, theirs, unit, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const uint64_t bigBytes = mib * kMiB;

  tessory::testing::TempDir dir("bench-write");
  const std::string log = dir.Sub("server.log");
  tessory::testing::VsftpdOptions options;
  options.extraConfig = {"xferlog_enable=YES",     "xferlog_std_format=NO",
                         "vsftpd_log_file=" + log, "max_per_ip=0",
                         "max_clients=0",          "pasv_min_port=61000",
                         "pasv_max_port=61999"};
  tessory::testing::VsftpdServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", server.Log().c_str());
    return 1;
  }
  // The sources live in memory, so the local disk weighs only on the
  // mounts' own cache folders.
  const std::string shm = "/dev/shm/tessory-bench-write";
  Shell("mkdir -p " + shm);
  const std::string big = shm + "/big.src";
  const std::string huge = shm + "/huge.src";
  std::printf("making the sources (%llu MiB and 1 GiB)...\n",
              static_cast<unsigned long long>(mib));
  MakeFile(big, bigBytes);
  MakeFile(huge, 1024 * kMiB);
  server.PutFolder("tessory");
  server.PutFolder("rclone");
  server.PutFolder("curl");

  const std::string port = std::to_string(server.port());
  const std::string ours = dir.Sub("mnt/X") + "/tessory";
  const std::string rcloneRoot = dir.Sub("rclone");
  const std::string theirs = rcloneRoot + "/rclone";
  Shell("mkdir -p '" + rcloneRoot + "'");
  Background cli({TESSORY_CLI_PATH, "mount", "--server", "127.0.0.1:" + port,
                  "--user", kFtpTestUser, "--drive", "X", "--cache",
                  dir.Sub("cache"), "--mount-root", dir.Sub("mnt")},
                 {std::string("TESSORY_PASSWORD=") + kFtpTestPassword},
                 dir.Sub("cli.log"));
  const std::string obscured =
      Shell(std::string("rclone obscure '") + kFtpTestPassword + "'");
  Background rclone(
      {"rclone", "mount", ":ftp:", rcloneRoot, "--ftp-host=127.0.0.1",
       "--ftp-port=" + port, "--ftp-user=" + std::string(kFtpTestUser),
       "--ftp-pass=" + obscured.substr(0, obscured.find('\n')),
       "--vfs-cache-mode=writes", "--vfs-write-back=0s",
       "--cache-dir=" + dir.Sub("rclone-cache"), "--dir-cache-time=1s"},
      {}, dir.Sub("rclone.log"));
  if (!WaitFor([&] { return IsMountPoint(dir.Sub("mnt/X")); }, 20) ||
      !WaitFor([&] { return IsMountPoint(rcloneRoot); }, 20)) {
    std::fprintf(stderr, "a mount did not come up; see %s\n",
                 dir.path().c_str());
    return 1;
  }
  std::filesystem::copy_file("/bin/cp", dir.Sub("explorer.exe"));

  // 1. One large file.
  const double mibs = static_cast<double>(mib);
  const std::string url = "ftp://" + std::string(kFtpTestUser) + ":" +
                          kFtpTestPassword + "@127.0.0.1:" + port;
  const double curl =
      std::atof(Shell("curl -s -T '" + big + "' -w '%{time_total}' '" + url +
                      "/curl/big.bin'")
                    .c_str());
  const double plain = TimeUntilUploaded(
      "cp '" + big + "' '" + ours + "/big.bin'", log, "/tessory/big.bin", 1);
  const double streamed =
      TimeUntilUploaded("'" + dir.Sub("explorer.exe") + "' '" + big + "' '" +
                            ours + "/streamed.bin'",
                        log, "/tessory/streamed.bin", 1);
  const double viaRclone = TimeUntilUploaded(
      "cp '" + big + "' '" + theirs + "/big.bin'", log, "/rclone/big.bin", 1);
  std::printf("\ncopy of %llu MiB onto the drive, until the NAS has it\n",
              static_cast<unsigned long long>(mib));
  std::printf("  curl STOR                      %8.1f MiB/s\n", mibs / curl);
  Row("cp (uploaded at close)", mibs / plain, mibs / viaRclone, "MiB/s",
      "rclone");
  Row("cp as explorer.exe (streamed)", mibs / streamed, mibs / viaRclone,
      "MiB/s", "rclone");
  std::printf("  tessory vs curl: cp %.2f, streamed %.2f\n", curl / plain,
              curl / streamed);

  // 2. Many small files.
  const auto makeSmall = [](const std::string& folder) {
    return "cd '" + folder + "' && mkdir small && for i in $(seq " +
           std::to_string(kSmallFiles) + "); do echo $i > small/f$i; done";
  };
  const double smallOurs =
      TimeUntilUploaded(makeSmall(ours), log, "/tessory/small/f", kSmallFiles);
  const double smallRclone =
      TimeUntilUploaded(makeSmall(theirs), log, "/rclone/small/f", kSmallFiles);
  std::printf("\n%d small files created, until the NAS has them all\n",
              kSmallFiles);
  Row("time", smallOurs, smallRclone, "s", "rclone");
  std::printf("  files per second: tessory %.1f, rclone %.1f\n",
              kSmallFiles / smallOurs, kSmallFiles / smallRclone);

  // 3. Peak memory while 1 GiB is copied and uploaded.
  const double hugeSeconds = TimeUntilUploaded(
      "cp '" + huge + "' '" + ours + "/huge.bin'", log, "/tessory/huge.bin", 1);
  std::printf(
      "\n1 GiB copied onto the drive: %.1f MiB/s; tessory-cli peak memory "
      "%.1f MiB (target <= 64 MiB)\n",
      1024 / hugeSeconds, PeakKiB(cli.pid()) / 1024.0);

  Shell("fusermount3 -u '" + rcloneRoot + "'");
  rclone.Stop();
  cli.Stop();
  WaitFor([&] { return !IsMountPoint(dir.Sub("mnt/X")); }, 20);
  Shell("rm -rf " + shm);
  return 0;
}
