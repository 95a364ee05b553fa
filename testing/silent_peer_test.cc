#include "testing/silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace tessory::testing {
namespace {

int ConnectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Waits up to timeoutMs for the socket to become readable.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

TEST(SilentPeerTest, AcceptsButSaysNothingUntilItClosesItsConnections) {
  SilentPeer peer;
  const int a = ConnectTo(peer.port());
  const int b = ConnectTo(peer.port());
  ASSERT_TRUE(peer.WaitForAccepted(2, 5000));
  EXPECT_FALSE(Readable(a, 200));

  peer.CloseAccepted();
  for (int fd : {a, b}) {
    ASSERT_TRUE(Readable(fd, 5000));
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // the end of the stream, no bytes
    close(fd);
  }

  // Still accepting afterwards.
  const int c = ConnectTo(peer.port());
  EXPECT_TRUE(peer.WaitForAccepted(3, 5000));
  close(c);
}

}  // namespace
}  // namespace tessory::testing
