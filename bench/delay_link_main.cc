// A network link with a fixed delay, for benchmarks on a kernel without
// netem: two TUN devices, one in this process's network namespace and one in
// another (named by its /run/netns path), joined by this program, which
// holds every packet for half the round trip before passing it on.
//
//   delay_link NETNS_PATH TUN_HERE TUN_THERE ROUND_TRIP_MS
//
// The devices are made here and vanish when the program ends; addresses and
// routes are the caller's (bench/link_bench.sh). Runs until SIGINT/SIGTERM.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stopping = 0;

void Stop(int) { stopping = 1; }

int OpenTun(const char* name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Packet {
  Clock::time_point due;
  std::vector<char> bytes;
};

// One direction: packets read from `from`, written to `to` when due.
struct Direction {
  int from;
  int to;
  std::deque<Packet> queue;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: delay_link NETNS_PATH TUN_HERE TUN_THERE "
                 "ROUND_TRIP_MS\n");
    return 2;
  }
  const auto oneWay = std::chrono::microseconds(std::atoi(argv[4]) * 500);
  const int here = OpenTun(argv[2]);
  if (here < 0) {
    std::perror("tun here");
    return 1;
  }
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int other = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (home < 0 || other < 0 || setns(other, CLONE_NEWNET) != 0) {
    std::perror("netns");
    return 1;
  }
  const int there = OpenTun(argv[3]);
  if (there < 0 || setns(home, CLONE_NEWNET) != 0) {
    std::perror("tun there");
    return 1;
  }
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  std::printf("ready\n");
  std::fflush(stdout);

  Direction directions[2] = {{here, there, {}}, {there, here, {}}};
  std::vector<char> buffer(65536);
  while (!stopping) {
    // Wait for a packet, or for the next one held to fall due.
    int timeoutMs = 100;
    const Clock::time_point now = Clock::now();
    for (const Direction& d : directions) {
      if (d.queue.empty()) continue;
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                            d.queue.front().due - now)
                            .count();
      timeoutMs = std::min<int>(timeoutMs, std::max<int>(0, wait));
    }
    pollfd fds[2] = {{here, POLLIN, 0}, {there, POLLIN, 0}};
    // A wait shorter than a millisecond spins rather than sleeps too long.
    poll(fds, 2, timeoutMs);
    for (Direction& d : directions) {
      for (;;) {
        const ssize_t got = read(d.from, buffer.data(), buffer.size());
        if (got <= 0) break;
        d.queue.push_back(
            Packet{Clock::now() + oneWay,
                   std::vector<char>(buffer.begin(), buffer.begin() + got)});
      }
      const Clock::time_point sendNow = Clock::now();
      while (!d.queue.empty() && d.queue.front().due <= sendNow) {
        const Packet& packet = d.queue.front();
        // A full device queue drops the packet, as a busy link would.
        [[maybe_unused]] ssize_t sent =
            write(d.to, packet.bytes.data(), packet.bytes.size());
        d.queue.pop_front();
      }
    }
  }
  return 0;
}
