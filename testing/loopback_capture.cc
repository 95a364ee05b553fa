/*
 * Records TCP payloads that cross the loopback interface for a range of ports. The constructor
 * binds an AF_PACKET socket to "lo" and, only when that works, starts a thread in Run. Run polls,
 * parses each received frame's IPv4 or IPv6 header and its TCP header, and appends matching
 * payloads under mutex_. Stop sets the atomic flag and joins the thread. Run returns only after a
 * 50 ms poll finds nothing, so frames already queued are read first. Bytes and segments copy the
 * shared state under the lock.
 */
#include "testing/loopback_capture.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tessory::testing {

LoopbackCapture::LoopbackCapture(uint16_t firstPort, uint16_t lastPort)
    : first_(firstPort), last_(lastPort) {
  fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd_ < 0) return;
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (where.sll_ifindex == 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // Started last, once fd_ is known to be bound.
  thread_ = std::thread([this] { Run(); });
}

LoopbackCapture::~LoopbackCapture() {
  Stop();
  // Closed only after Stop has joined, so Run never polls a closed descriptor.
  if (fd_ >= 0) close(fd_);
}

void LoopbackCapture::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackCapture::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

size_t LoopbackCapture::segments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return segments_;
}

void LoopbackCapture::Run() {
  std::string frame(70000, '\0');
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    if (ready <= 0) {
      if (stop_) return;  // nothing left in flight
      continue;
    }
    sockaddr_ll from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(fd_, frame.data(), frame.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n <= 0) continue;
    // On loopback each segment is seen twice (sent and received): only the
    // received copy counts.
    if (from.sll_pkttype == PACKET_OUTGOING) continue;
    // Loopback frames carry an Ethernet header of zeros.
    size_t at = sizeof(ethhdr);
    // At least the Ethernet header and a minimal IPv4 header, before the version nibble is read.
    if (static_cast<size_t>(n) < at + sizeof(iphdr)) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
    size_t tcpAt = 0;
    size_t end = static_cast<size_t>(n);
    if ((bytes[at] >> 4) == 4) {
      const auto* ip = reinterpret_cast<const iphdr*>(bytes + at);
      if (ip->protocol != IPPROTO_TCP) continue;
      // ihl counts 32-bit words: ihl 5 is a 20-byte header.
      tcpAt = at + ip->ihl * 4u;
      // tot_len trims any padding past the IP packet.
      end = std::min(end, at + ntohs(ip->tot_len));
    } else if ((bytes[at] >> 4) == 6) {
      const auto* ip = reinterpret_cast<const ip6_hdr*>(bytes + at);
      if (ip->ip6_nxt != IPPROTO_TCP) continue;
      // Only a TCP header directly after the fixed IPv6 header is parsed. Other next-header values
      // were skipped just above.
      tcpAt = at + sizeof(ip6_hdr);
    } else {
      continue;
    }
    if (end < tcpAt + sizeof(tcphdr)) continue;
    const auto* tcp = reinterpret_cast<const tcphdr*>(bytes + tcpAt);
    const uint16_t source = ntohs(tcp->source);
    const uint16_t dest = ntohs(tcp->dest);
    const bool ours = (source >= first_ && source <= last_) ||
                      (dest >= first_ && dest <= last_);
    // doff also counts words: 8 means 32 bytes, options included.
    const size_t payloadAt = tcpAt + tcp->doff * 4u;
    // A segment with no data, such as a bare ACK, has payloadAt equal to end and is not counted.
    if (!ours || payloadAt >= end) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(frame.data() + payloadAt, end - payloadAt);
    ++segments_;
  }
}

}  // namespace tessory::testing
