// Sequential read through a tessory-cli mount over TLS next to the same
// read without TLS, side by side in one run, on loopback: one vsftpd that
// offers TLS without requiring it, two mounts of it (--tls=require with
// the tests' certificate authority as the system's, and --tls=off, each
// with a settings folder of its own and no read cache on disk), read in
// turn, the best of the rounds counting. Target: TLS at least 0.8 of the
// speed without.
//
//   tls_read [MiB] [rounds]      (as root)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "testing/ftp_server.h"
#include "testing/temp_dir.h"

namespace {

using tessory::bench::Background;
using tessory::bench::Clock;
using tessory::bench::Seconds;
using tessory::testing::kFtpTestPassword;
using tessory::testing::kFtpTestUser;

constexpr uint64_t kMiB = 1024 * 1024;

bool WaitForMount(const std::string& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!tessory::bench::IsMountPoint(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Seconds to read `path` whole in 1 MiB reads, the page cache dropped
// first; -1 when it falls short.
double ReadWhole(const std::string& path, uint64_t expected) {
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  std::vector<char> buffer(kMiB);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) total += n;
  close(fd);
  if (n < 0 || total != expected) return -1;
  return Seconds(Clock::now() - start);
}

struct Mount {
  const char* name;
  const char* tls;
  std::string root;
  std::unique_ptr<Background> cli;
  double best = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  tessory::testing::TempDir dir("tls-read");
  tessory::testing::FtpServerOptions options =
      tessory::bench::BenchServerOptions(
          tessory::testing::FtpServerKind::kVsftpd);
  options.tls = tessory::testing::FtpTls::kExplicit;
  // Offered, not required: the same server for both mounts.
  options.extraConfig = {"force_local_logins_ssl=NO",
                         "force_local_data_ssl=NO"};
  tessory::testing::FtpServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "the server did not start: %s\n",
                 server.Log().c_str());
    return 1;
  }
  const uint64_t bytes = mib * kMiB;
  tessory::bench::MakeFile(server.DiskPath("big.bin"), bytes);

  Mount mounts[] = {{"without TLS", "off", dir.Sub("plain"), nullptr},
                    {"over TLS", "require", dir.Sub("tls"), nullptr}};
  for (Mount& m : mounts) {
    std::filesystem::create_directories(m.root + "/config/tessory");
    std::ofstream(m.root + "/config/tessory/tessory.ini")
        << "[drive]\nread_cache_mib = 0\n";
    m.cli = std::make_unique<Background>(
        std::vector<std::string>{
            TESSORY_CLI_PATH, "mount", "--server",
            "127.0.0.1:" + std::to_string(server.port()), "--user",
            kFtpTestUser, "--drive", "X", "--cache", m.root + "/cache",
            "--mount-root", m.root + "/mnt", std::string("--tls=") + m.tls},
        std::vector<std::string>{
            std::string("TESSORY_PASSWORD=") + kFtpTestPassword,
            "XDG_CONFIG_HOME=" + m.root + "/config",
            "SSL_CERT_FILE=" +
                tessory::testing::TestCertificateAuthority().certificate},
        m.root + "/cli.log");
    if (!WaitForMount(m.root + "/mnt/X")) {
      std::fprintf(stderr, "the %s mount did not come up; see %s\n", m.name,
                   (m.root + "/cli.log").c_str());
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    // Who goes first alternates.
    for (int i = 0; i < 2; ++i) {
      Mount& m = mounts[(round + i) % 2];
      const double seconds = ReadWhole(m.root + "/mnt/X/big.bin", bytes);
      if (seconds < 0) {
        std::fprintf(stderr, "the %s mount read short\n", m.name);
        return 1;
      }
      const double speed = static_cast<double>(mib) / seconds;
      if (speed > m.best) m.best = speed;
    }
  }
  for (Mount& m : mounts) {
    if (!tessory::bench::SameBytes(m.root + "/mnt/X/big.bin",
                                   server.DiskPath("big.bin"))) {
      std::fprintf(stderr, "the %s mount did not read the server's bytes\n",
                   m.name);
      return 1;
    }
  }
  std::printf(
      "sequential read of %llu MiB through the mount, loopback, "
      "best of %d rounds\n",
      static_cast<unsigned long long>(mib), rounds);
  for (const Mount& m : mounts) {
    std::printf("  %-12s %8.1f MiB/s\n", m.name, m.best);
  }
  std::printf("  TLS / without: %.2f (target at least 0.80)\n",
              mounts[1].best / mounts[0].best);
  for (Mount& m : mounts) {
    tessory::bench::Shell("fusermount3 -u -z '" + m.root + "/mnt/X'");
    m.cli.reset();
  }
  return 0;
}
