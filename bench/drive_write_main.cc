// The drive's write road against one FTP server (vsftpd unless --server
// names another kind), next to curl and to rclone's mount of the same
// server (--vfs-cache-mode writes):
//   1. copying one large file onto the drive (an ordinary cp, whose file is
//      uploaded when it is closed, and a cp under the file manager's image
//      name, whose file streams to the NAS while it is written), next to
//      curl's STOR and a cp onto rclone's mount;
//   2. creating 1,000 small files, next to rclone;
//   3. tessory-cli's peak memory once a 1 GiB copy has reached the NAS.
// A copy counts as done when the server's disk holds the whole file (both
// mounts upload after close(2) has returned); each must then equal its
// source, or the run ends with status 1.
//
//   drive_write [MiB] [--server=vsftpd|proftpd|pureftpd]
//                                (defaults: 256, vsftpd; needs root)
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
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "testing/ftp_server.h"
#include "testing/temp_dir.h"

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

// Seconds from the start of `command` until every file of `sources` (a
// local path and the server's path of its copy) is on the server's disk at
// its full size, or -1; -1 too when a copy then differs from its source.
double TimeUntilUploaded(
    const std::string& command,
    const std::vector<std::pair<std::string, std::string>>& sources) {
  const auto start = Clock::now();
  int status = -1;
  Shell(command, &status);
  if (status != 0) return -1;
  const auto whole = [&] {
    for (const auto& [local, remote] : sources) {
      std::error_code error;
      const auto want = std::filesystem::file_size(local, error);
      if (error || std::filesystem::file_size(remote, error) != want || error) {
        return false;
      }
    }
    return true;
  };
  if (!WaitFor(whole, 600)) return -1;
  const double seconds = Seconds(Clock::now() - start);
  for (const auto& [local, remote] : sources) {
    if (!tessory::bench::SameBytes(local, remote)) {
      std::fprintf(stderr, "%s differs from %s\n", remote.c_str(),
                   local.c_str());
      return -1;
    }
  }
  return seconds;
}

void Row(const char* what, double ours, double theirs, const char* unit,
         const char* other) {
  std::printf("  %-30s tessory %8.2f %-6s %-7s %8.2f %-6s ratio %.2f\n", what,
              ours, unit, other, theirs, unit, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  tessory::testing::FtpServerKind kind;
  if (!tessory::bench::TakeServerKind(&argc, argv, &kind)) {
    std::fprintf(stderr, "--server: vsftpd, proftpd or pureftpd\n");
    return 2;
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const uint64_t bigBytes = mib * kMiB;

  tessory::testing::TempDir dir("bench-write");
  tessory::testing::FtpServer server(tessory::bench::BenchServerOptions(kind));
  if (!server.Start()) {
    std::fprintf(stderr, "the server did not start: %s\n",
                 server.Log().c_str());
    return 1;
  }
  const auto onServer = [&](const std::string& relative) {
    return server.DiskPath(relative);
  };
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
  // What each small file will hold, to check the server's copies against.
  Shell("mkdir -p " + shm + "/small && cd " + shm + " && for i in $(seq " +
        std::to_string(kSmallFiles) + "); do echo $i > small/f$i; done");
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
  const double plain =
      TimeUntilUploaded("cp '" + big + "' '" + ours + "/big.bin'",
                        {{big, onServer("tessory/big.bin")}});
  const double streamed =
      TimeUntilUploaded("'" + dir.Sub("explorer.exe") + "' '" + big + "' '" +
                            ours + "/streamed.bin'",
                        {{big, onServer("tessory/streamed.bin")}});
  const double viaRclone =
      TimeUntilUploaded("cp '" + big + "' '" + theirs + "/big.bin'",
                        {{big, onServer("rclone/big.bin")}});
  if (plain < 0 || streamed < 0 || viaRclone < 0) {
    std::fprintf(stderr, "a copy did not reach the server whole\n");
    return 1;
  }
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
  const auto smallFiles = [&](const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 1; i <= kSmallFiles; ++i) {
      const std::string name = "small/f" + std::to_string(i);
      files.emplace_back(shm + "/" + name, onServer(folder + "/" + name));
    }
    return files;
  };
  const double smallOurs =
      TimeUntilUploaded(makeSmall(ours), smallFiles("tessory"));
  const double smallRclone =
      TimeUntilUploaded(makeSmall(theirs), smallFiles("rclone"));
  if (smallOurs < 0 || smallRclone < 0) {
    std::fprintf(stderr, "the small files did not reach the server whole\n");
    return 1;
  }
  std::printf("\n%d small files created, until the NAS has them all\n",
              kSmallFiles);
  Row("time", smallOurs, smallRclone, "s", "rclone");
  std::printf("  files per second: tessory %.1f, rclone %.1f\n",
              kSmallFiles / smallOurs, kSmallFiles / smallRclone);

  // 3. Peak memory while 1 GiB is copied and uploaded.
  const double hugeSeconds =
      TimeUntilUploaded("cp '" + huge + "' '" + ours + "/huge.bin'",
                        {{huge, onServer("tessory/huge.bin")}});
  if (hugeSeconds < 0) {
    std::fprintf(stderr, "the 1 GiB copy did not reach the server whole\n");
    return 1;
  }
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
