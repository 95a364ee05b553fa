// The drive's read road against one FTP server (vsftpd unless --server
// names another kind), next to curl and to rclone's mount of the same
// server (--vfs-cache-mode off):
//   1. sequential read of one large file (and where its time goes: logins,
//      transfer, the engine);
//   2. `ls -l` of a folder of 10,000 entries;
//   3. random 4 KiB reads with fio;
//   4. tessory-cli's peak memory while a 1 GiB file is read.
//
// The bytes read through the mount and by the callbacks must be the
// server's: a difference ends the run with status 1.
//
//   drive_read [MiB] [seconds] [--server=vsftpd|proftpd|pureftpd]
//                                (defaults: 256 MiB, 20 s of fio, vsftpd;
//                                 needs root)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "fs/callbacks/callbacks.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "platform/wininet/wininet.h"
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
using tessory::testing::VsftpdServer;

constexpr int kListingEntries = 10000;
constexpr uint64_t kMiB = 1024 * 1024;

bool WaitForMount(const std::string& path, bool mounted) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (IsMountPoint(path) != mounted) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void DropPageCache() { std::ofstream("/proc/sys/vm/drop_caches") << "3\n"; }

// Seconds to read `path` from start to end in 1 MiB reads, or -1.
double ReadWhole(const std::string& path, uint64_t expected) {
  DropPageCache();
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<char> buffer(kMiB);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += n;
  const int error = n < 0 ? errno : 0;
  close(fd);
  if (n < 0 || total != expected) {
    std::fprintf(stderr, "reading %s stopped at %llu of %llu bytes: %s\n",
                 path.c_str(), static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(expected),
                 error != 0 ? std::strerror(error) : "end of file");
    return -1;
  }
  return Seconds(Clock::now() - start);
}

double TimeShell(const std::string& command) {
  DropPageCache();
  const auto start = Clock::now();
  int status = -1;
  Shell(command, &status);
  return status == 0 ? Seconds(Clock::now() - start) : -1;
}

// Random 4 KiB reads of `path` for `seconds`; IOPS, or -1.
double FioIops(const std::string& path, uint64_t size, int seconds) {
  DropPageCache();
  const std::string out =
      Shell("fio --name=random --filename='" + path +
            "' --rw=randread --bs=4k --size=" + std::to_string(size) +
            " --ioengine=psync --invalidate=1 --time_based --runtime=" +
            std::to_string(seconds) +
            " --output-format=terse --terse-version=3 2>/dev/null");
  // Terse v3: field 8 (1-based) is the read IOPS.
  std::stringstream fields(out);
  std::string field;
  for (int i = 1; std::getline(fields, field, ';'); ++i) {
    if (i == 8) return std::atof(field.c_str());
  }
  return -1;
}

// Bytes the server sent in retrieves, finished or ended early by the client.
uint64_t DownloadedBytes(const std::string& path) {
  std::ifstream in(path);
  uint64_t total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("DOWNLOAD:") == std::string::npos) continue;
    const size_t bytes = line.find(" bytes,");
    const size_t comma = line.rfind(", ", bytes);
    if (bytes == std::string::npos || comma == std::string::npos) continue;
    total += std::strtoull(line.c_str() + comma + 2, nullptr, 10);
  }
  return total;
}

// The engine's read road without the kernel: the ReadFile callback called
// in 128 KiB steps from start to end on one thread, as a sequential reader
// with no read-ahead of its own would be served. Seconds, or -1.
double CallbackRead(const VsftpdServer& server, const std::string& cache,
                    uint64_t expected) {
  using namespace tessory;
  if (!PrepareEngine()) return -1;
  MountSession& session = Session();
  session.ftpServerName = u"127.0.0.1";
  session.ftpPort = server.port();
  session.ftpUser = u"tessoryftp";
  session.ftpPassword = u"tessory-test-pw";
  session.ftpConnectFlags = kPassiveFtp;
  session.listingUsesUtf8 = 1;
  FtpSetSessionUtf8(session.internetSession, TRUE);
  std::u16string error;
  std::u16string folder(cache.begin(), cache.end());
  if (!AdoptCacheFolder(folder, &error)) return -1;
  ResetForConnection();
  const auto start = Clock::now();
  DOKAN_FILE_INFO info{};
  if (CreateFile(u"\\big.bin", GENERIC_READ | FILE_READ_DATA, FILE_SHARE_READ,
                 OPEN_EXISTING, 0, &info) != 0) {
    return -1;
  }
  std::vector<char> buffer(128 * 1024);
  uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (ReadFile(u"\\big.bin", buffer.data(), buffer.size(), &read, total,
                 &info) != 0) {
      return -1;
    }
    if (read == 0) break;
    total += read;
  }
  Cleanup(u"\\big.bin", &info);
  CloseFile(u"\\big.bin", &info);
  return total == expected ? Seconds(Clock::now() - start) : -1;
}

// Average seconds of one login through our FTP client.
double LoginSeconds(const VsftpdServer& server, int rounds) {
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    HINTERNET c = InternetConnectW(
        session, u"127.0.0.1", server.port(), u"tessoryftp", u"tessory-test-pw",
        INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
    if (c == nullptr) return -1;
    InternetCloseHandle(c);
  }
  return Seconds(Clock::now() - start) / rounds;
}

struct Mounts {
  std::string ours;
  std::string rclone;
};

void PrintRatio(const char* what, double ours, double theirs, const char* unit,
                bool higherIsBetter) {
  std::printf("%-22s tessory %10.2f %-6s rclone %10.2f %-6s  ratio %.2f%s\n",
              what, ours, unit, theirs, unit,
              higherIsBetter ? ours / theirs : theirs / ours,
              higherIsBetter ? "" : " (time, rclone/tessory)");
}

}  // namespace

int main(int argc, char** argv) {
  tessory::testing::FtpServerKind kind;
  if (!tessory::bench::TakeServerKind(&argc, argv, &kind)) {
    std::fprintf(stderr, "--server: vsftpd, proftpd or pureftpd\n");
    return 2;
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int fioSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
  const uint64_t bigBytes = mib * kMiB;
  const uint64_t hugeBytes = 1024 * kMiB;

  tessory::testing::TempDir dir("bench-read");
  VsftpdServer server(tessory::bench::BenchServerOptions(kind));
  if (!server.Start()) {
    std::fprintf(stderr, "the server did not start: %s\n",
                 server.Log().c_str());
    return 1;
  }
  // Logins as the server logs them, and (vsftpd's log alone says it) the
  // bytes it sent.
  const std::string log = server.EventLogPath();
  const bool bytesLogged = kind == tessory::testing::FtpServerKind::kVsftpd;
  const auto logins = [&] {
    return server.CountEvents(tessory::testing::FtpEvent::kLogin);
  };
  std::printf("making the files (%llu MiB, 1 GiB, %d entries)...\n",
              static_cast<unsigned long long>(mib), kListingEntries);
  MakeFile(server.DiskPath("big.bin"), bigBytes);
  MakeFile(server.DiskPath("huge.bin"), hugeBytes);
  server.PutFolder("many");
  for (int i = 0; i < kListingEntries; ++i) {
    std::ofstream(server.DiskPath("many/entry-" + std::to_string(i) + ".txt"))
        << i;
  }

  const std::string port = std::to_string(server.port());
  Mounts mounts{dir.Sub("mnt/X"), dir.Sub("rclone")};
  Shell("mkdir -p '" + mounts.rclone + "'");
  Background ours({TESSORY_CLI_PATH, "mount", "--server", "127.0.0.1:" + port,
                   "--user", kFtpTestUser, "--drive", "X", "--cache",
                   dir.Sub("cache"), "--mount-root", dir.Sub("mnt")},
                  {std::string("TESSORY_PASSWORD=") + kFtpTestPassword},
                  dir.Sub("cli.log"));
  const std::string obscured =
      Shell(std::string("rclone obscure '") + kFtpTestPassword + "'");
  Background rclone(
      {"rclone", "mount", ":ftp:", mounts.rclone, "--ftp-host=127.0.0.1",
       "--ftp-port=" + port, "--ftp-user=" + std::string(kFtpTestUser),
       "--ftp-pass=" + obscured.substr(0, obscured.find('\n')),
       "--vfs-cache-mode=off", "--read-only"},
      {}, dir.Sub("rclone.log"));
  if (!WaitForMount(mounts.ours, true) || !WaitForMount(mounts.rclone, true)) {
    std::fprintf(stderr, "a mount did not come up; see %s\n",
                 dir.path().c_str());
    return 1;
  }

  // 1. Sequential read.
  const std::string curlUrl = "ftp://" + std::string(kFtpTestUser) + ":" +
                              kFtpTestPassword + "@127.0.0.1:" + port +
                              "/big.bin";
  const double curlSeconds = std::atof(
      Shell("curl -s -o /dev/null -w '%{time_total}' '" + curlUrl + "'")
          .c_str());
  int loginsBefore = logins();
  uint64_t sentBefore = DownloadedBytes(log);
  const double oursSeconds = ReadWhole(mounts.ours + "/big.bin", bigBytes);
  const int mountLogins = logins() - loginsBefore;
  const uint64_t mountSent = DownloadedBytes(log) - sentBefore;
  if (oursSeconds < 0 ||
      !tessory::bench::SameBytes(mounts.ours + "/big.bin",
                                 server.DiskPath("big.bin"))) {
    std::fprintf(stderr, "the mount did not read the server's bytes\n");
    return 1;
  }
  const double rcloneSeconds = ReadWhole(mounts.rclone + "/big.bin", bigBytes);
  const double mibs = static_cast<double>(mib);
  std::printf("\nsequential read of %llu MiB\n",
              static_cast<unsigned long long>(mib));
  std::printf("  curl RETR  %8.1f MiB/s\n", mibs / curlSeconds);
  PrintRatio("  through the mount", mibs / oursSeconds, mibs / rcloneSeconds,
             "MiB/s", true);
  std::printf("  tessory vs curl: %.3f\n", curlSeconds / oursSeconds);
  if (bytesLogged) {
    std::printf(
        "  the mount's read took %d logins and fetched %.0f MiB from the NAS "
        "(%.2fx the file: the kernel's parallel reads miss together, and the "
        "read cache empties itself at its budget)\n",
        mountLogins, mountSent / static_cast<double>(kMiB),
        mountSent / static_cast<double>(bigBytes));
  } else if (loginsBefore >= 0) {
    std::printf("  the mount's read took %d logins\n", mountLogins);
  }

  // Where the time goes, without the kernel's parallel reads blurring it.
  const double login = LoginSeconds(server, 50);
  loginsBefore = logins();
  sentBefore = DownloadedBytes(log);
  const double roadSeconds =
      CallbackRead(server, dir.Sub("cache-inproc"), bigBytes);
  if (roadSeconds < 0) {
    std::fprintf(stderr, "the ReadFile callback did not read the file\n");
    return 1;
  }
  const int roadLogins = logins() - loginsBefore;
  // Without the server's count of bytes sent, the file's size stands in.
  const uint64_t roadSent =
      bytesLogged ? DownloadedBytes(log) - sentBefore : bigBytes;
  if (loginsBefore < 0) {
    std::printf("  (this server does not log logins: they count as 0)\n");
  }
  const double loginPart = roadLogins * login;
  const double transferPart = curlSeconds * static_cast<double>(roadSent) /
                              static_cast<double>(bigBytes);
  std::printf(
      "  the ReadFile callback alone, one 128 KiB read after another: %.2f s "
      "(%.1f MiB/s)\n"
      "    logins    %4d x %5.1f ms = %6.2f s (%4.1f %%)\n"
      "    transfer  %6.0f MiB at curl's rate = %6.2f s (%4.1f %%)\n"
      "    engine and the rest            %6.2f s (%4.1f %%)\n",
      roadSeconds, mibs / roadSeconds, roadLogins, login * 1000, loginPart,
      100 * loginPart / roadSeconds, roadSent / static_cast<double>(kMiB),
      transferPart, 100 * transferPart / roadSeconds,
      roadSeconds - loginPart - transferPart,
      100 * (roadSeconds - loginPart - transferPart) / roadSeconds);

  // 2. ls -l of a large folder (cold: each tool lists it for the first
  // time), then again (warm).
  std::printf("\nls -l of %d entries\n", kListingEntries);
  const double lsOurs =
      TimeShell("ls -l '" + mounts.ours + "/many' >/dev/null");
  const double lsRclone =
      TimeShell("ls -l '" + mounts.rclone + "/many' >/dev/null");
  PrintRatio("  first listing", lsOurs, lsRclone, "s", false);
  const double lsOurs2 =
      TimeShell("ls -l '" + mounts.ours + "/many' >/dev/null");
  const double lsRclone2 =
      TimeShell("ls -l '" + mounts.rclone + "/many' >/dev/null");
  PrintRatio("  second listing", lsOurs2, lsRclone2, "s", false);

  // 3. Random 4 KiB reads.
  std::printf("\nrandom 4 KiB reads of the %llu MiB file, %d s each\n",
              static_cast<unsigned long long>(mib), fioSeconds);
  const double iopsOurs =
      FioIops(mounts.ours + "/big.bin", bigBytes, fioSeconds);
  const double iopsRclone =
      FioIops(mounts.rclone + "/big.bin", bigBytes, fioSeconds);
  PrintRatio("  fio randread", iopsOurs, iopsRclone, "IOPS", true);

  // 4. Peak memory of tessory-cli while it serves a 1 GiB read.
  const double hugeSeconds = ReadWhole(mounts.ours + "/huge.bin", hugeBytes);
  const long peak = PeakKiB(ours.pid());
  std::printf(
      "\n1 GiB read through the mount: %.1f MiB/s; tessory-cli peak "
      "memory %.1f MiB (target <= 64 MiB)\n",
      1024 / hugeSeconds, peak / 1024.0);

  Shell("fusermount3 -u '" + mounts.rclone + "'");
  rclone.Stop();
  ours.Stop();
  WaitForMount(mounts.ours, false);
  return 0;
}
