// Throughput of the FTP client against curl, both on the same vsftpd over
// loopback: a retrieve and a store of one large file, each timed from the
// connect to the server's final reply, best of several rounds. Prints MiB/s
// and the client's ratio to curl for each direction. The server's files and
// the local source live under $TMPDIR, /dev/shm unless set.
//
//   ftp_throughput [MiB] [rounds] [--server=vsftpd|proftpd|pureftpd]
//                                        (defaults: 256, 3, vsftpd; root)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using tessory::testing::VsftpdServer;

constexpr DWORD kBlock = 65536;  // what the drive asks of each call
constexpr char kFileName[] = "bench.bin";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs curl with `args` and returns its own "time_total" (connect, login,
// transfer and final reply; curl's start-up is left out), or -1.
double RunCurl(std::vector<std::string> args) {
  const std::string timeFile = "/tmp/tessory-bench-curl-time";
  args.insert(args.begin(), {"curl", "-s", "-S", "--fail", "-o", "/dev/null",
                             "-w", "%{time_total}"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, timeFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc =
      posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::ifstream in(timeFile);
  double seconds = -1;
  in >> seconds;
  unlink(timeFile.c_str());
  return seconds;
}

HINTERNET Connect(HINTERNET session, const VsftpdServer& server) {
  return InternetConnectW(session, u"127.0.0.1", server.port(), u"tessoryftp",
                          u"tessory-test-pw", INTERNET_SERVICE_FTP,
                          INTERNET_FLAG_PASSIVE, 0);
}

// Seconds for a whole retrieve through the client, or -1.
double ClientRetrieve(HINTERNET session, const VsftpdServer& server,
                      uint64_t expected) {
  const Clock::time_point start = Clock::now();
  HINTERNET connection = Connect(session, server);
  if (connection == nullptr) return -1;
  HINTERNET file =
      FtpOpenFileW(connection, u"/bench.bin", GENERIC_READ, 0x84000002, 0);
  uint64_t total = 0;
  bool ok = file != nullptr;
  std::vector<char> block(kBlock);
  while (ok) {
    DWORD got = 0;
    ok = InternetReadFile(file, block.data(), kBlock, &got);
    if (got == 0) break;
    total += got;
  }
  if (file != nullptr) InternetCloseHandle(file);
  InternetCloseHandle(connection);
  const double seconds = Seconds(Clock::now() - start);
  return ok && total == expected ? seconds : -1;
}

// Seconds for a whole store of `localPath` through the client, or -1.
double ClientStore(HINTERNET session, const VsftpdServer& server,
                   const std::string& localPath) {
  const Clock::time_point start = Clock::now();
  std::ifstream in(localPath, std::ios::binary);
  HINTERNET connection = Connect(session, server);
  if (connection == nullptr) return -1;
  HINTERNET file =
      FtpOpenFileW(connection, u"/up-client.bin", GENERIC_WRITE, 0x84000002, 0);
  bool ok = file != nullptr;
  std::vector<char> block(kBlock);
  while (ok) {
    in.read(block.data(), kBlock);
    const DWORD n = static_cast<DWORD>(in.gcount());
    if (n == 0) break;
    DWORD written = 0;
    ok = InternetWriteFile(file, block.data(), n, &written);
  }
  if (file != nullptr) ok = InternetCloseHandle(file) && ok;
  InternetCloseHandle(connection);
  const double seconds = Seconds(Clock::now() - start);
  return ok ? seconds : -1;
}

double Best(const std::vector<double>& seconds) {
  double best = -1;
  for (double s : seconds) {
    if (s < 0) return -1;
    best = best < 0 ? s : std::min(best, s);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  tessory::testing::FtpServerKind kind;
  if (!tessory::bench::TakeServerKind(&argc, argv, &kind)) {
    std::fprintf(stderr, "--server: vsftpd, proftpd or pureftpd\n");
    return 2;
  }
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const uint64_t size = mib << 20;
  // Files in memory, unless TMPDIR says otherwise: the disk's write-back
  // would time the disk, not the transfers.
  setenv("TMPDIR", "/dev/shm", /*overwrite=*/0);

  VsftpdServer server(kind);
  if (const auto started = server.Start(); !started) {
    std::fprintf(stderr, "cannot start the server: %s\n", started.message());
    return 1;
  }
  tessory::testing::TempDir local("tessory-bench");
  const std::string localPath = local.Sub("source.bin");
  {
    const std::string bytes = tessory::testing::PatternBytes(size);
    server.PutFile(kFileName, bytes);
    tessory::testing::WriteFileBytes(localPath, bytes);
  }
  const std::string url = "ftp://tessoryftp:tessory-test-pw@127.0.0.1:" +
                          std::to_string(server.port()) + "/";
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);

  std::vector<double> ourGet, curlGet, ourPut, curlPut;
  // Round 0 warms the caches and is not counted. Who goes first alternates,
  // so neither side always meets the caches the other left.
  for (int round = 0; round <= rounds; ++round) {
    const bool clientFirst = round % 2 == 0;
    double a = 0, b = 0, c = 0, d = 0;
    if (clientFirst) a = ClientRetrieve(session, server, size);
    b = RunCurl({url + kFileName});
    if (!clientFirst) a = ClientRetrieve(session, server, size);
    if (clientFirst) c = ClientStore(session, server, localPath);
    d = RunCurl({"-T", localPath, url + "up-curl.bin"});
    if (!clientFirst) c = ClientStore(session, server, localPath);
    if (round == 0) continue;
    ourGet.push_back(a);
    curlGet.push_back(b);
    ourPut.push_back(c);
    curlPut.push_back(d);
  }

  const double mibs = static_cast<double>(mib);
  const double times[4] = {Best(ourGet), Best(curlGet), Best(ourPut),
                           Best(curlPut)};
  for (double t : times) {
    if (t <= 0) {
      std::fprintf(stderr, "a transfer failed (last error %u)\n",
                   GetLastError());
      return 1;
    }
  }
  // What both sides stored is the file itself.
  for (const char* stored : {"up-client.bin", "up-curl.bin"}) {
    if (!tessory::bench::SameBytes(localPath, server.DiskPath(stored))) {
      std::fprintf(stderr, "%s differs from what was sent\n", stored);
      return 1;
    }
  }
  std::printf("%llu MiB over loopback (%s), best of %d rounds\n",
              static_cast<unsigned long long>(mib),
              tessory::testing::FtpServerKindName(kind), rounds);
  std::printf("RETR  client %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f\n",
              mibs / times[0], mibs / times[1], times[1] / times[0]);
  std::printf("STOR  client %8.1f MiB/s   curl %8.1f MiB/s   ratio %.2f\n",
              mibs / times[2], mibs / times[3], times[3] / times[2]);
  return 0;
}
