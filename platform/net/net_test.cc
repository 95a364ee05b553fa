/*
 * Tests the net layer against real loopback sockets: lookup through the system resolver, refused
 * and timed-out connects, partial sends to a slow reader, receive time-outs and closes, sends to a
 * reset peer, and handing a socket over by move. Listener builds the peer side from raw system
 * calls, so each test meets TcpStream only at the connecting end. Timing checks leave wide
 * margins, and error codes are read back with GetLastError.
 */
#include "platform/net/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/error.h"
#include "testing/temp_dir.h"

namespace tessory::net {
namespace {

// A listening socket on a free loopback port, made with the system calls
// directly so that the code under test is only on the connecting side.
class Listener {
 public:
  // The zero-filled address has port 0, so bind picks a free loopback port, which getsockname then
  // reads back.
  explicit Listener(int backlog = 8) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    EXPECT_EQ(listen(fd_, backlog), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  uint16_t port() const { return port_; }
  int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

 private:
  int fd_;
  uint16_t port_;
};

// A port on which nothing listens (bound once, then released).
uint16_t ClosedPort() {
  // The listener closes when it goes out of scope on return, so the port is left free and a
  // connect to it is refused.
  Listener listener;
  return listener.port();
}

TEST(ResolveFirstIpv4Test, UsesTheSystemResolver) {
  struct Case {
    const char* host;
    bool resolves;
    const char* dotted;
  };
  const Case cases[] = {
      {"localhost", true, "127.0.0.1"},
      {"ddns.localhost", true, "127.0.0.1"},
      {"nas-1.qt.localhost", true, "127.0.0.1"},
      {"127.0.0.5", true, "127.0.0.5"},
      {"nas1.nass.invalid", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string checks that a failed lookup leaves *dotted empty rather
    // than unchanged.
    std::string dotted = "left over";
    EXPECT_EQ(ResolveFirstIpv4(c.host, &dotted), c.resolves) << c.host;
    EXPECT_EQ(dotted, c.dotted) << c.host;
  }
}

TEST(TcpStreamTest, ConnectFailsAtOnceOnARefusedPortOrABadAddress) {
  uint16_t port = ClosedPort();
  for (const char* address : {"127.0.0.1", "localhost", "256.0.0.1", ""}) {
    TcpStream stream;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.Connect(address, port, 5000), NetResult::kFailed)
        << address;
    // The 2 s bound is well under the 5000 ms given, so this checks that a refusal does not wait
    // out the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(2));
    EXPECT_FALSE(stream.is_open());
  }
}

TEST(TcpStreamTest, ConnectGivesUpWhenTheAcceptQueueStaysFull) {
  Listener listener(/*backlog=*/0);
  // The first connection fills the queue; nobody accepts, so the next
  // handshake is never answered.
  TcpStream first;
  ASSERT_EQ(first.Connect("127.0.0.1", listener.port(), 2000), NetResult::kOk);
  TcpStream second;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Connect("127.0.0.1", listener.port(), 200),
            NetResult::kTimedOut);
  // Checking for 190 ms rather than 200 ms leaves room for clock granularity in the measured wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(190));
  EXPECT_EQ(GetLastError(), WSAETIMEDOUT);
  EXPECT_FALSE(second.is_open());
}

TEST(TcpStreamTest, SendAllCompletesPartialSendsToASlowReader) {
  Listener listener;
  TcpStream stream;
  ASSERT_EQ(stream.Connect("127.0.0.1", listener.port(), 2000), NetResult::kOk);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);

  // Far more than the socket buffers hold, so send returns short counts.
  const std::string payload = testing::PatternBytes(8 << 20);
  std::string arrived;
  // The payload is 8 << 20 = 8,388,608 bytes. The reader's 100 ms delay lets the buffers fill, so
  // SendAll must wait for writability at least once.
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[65536];
    ssize_t count;
    while ((count = read(peer, buffer, sizeof buffer)) > 0) {
      arrived.append(buffer, static_cast<size_t>(count));
    }
  });
  size_t sent = 0;
  EXPECT_EQ(stream.SendAll(payload.data(), payload.size(), 5000, &sent),
            NetResult::kOk);
  EXPECT_EQ(sent, payload.size());
  // Closing the sending side makes the reader's read return 0. That ends its loop, so join can
  // return.
  stream.Close();
  reader.join();
  close(peer);
  EXPECT_TRUE(arrived == payload);
}

TEST(TcpStreamTest, ReceiveReportsDataTimeOutAndClose) {
  Listener listener;
  TcpStream stream;
  ASSERT_EQ(stream.Connect("127.0.0.1", listener.port(), 2000), NetResult::kOk);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  char buffer[8];
  size_t received = 99;

  EXPECT_EQ(stream.Receive(buffer, sizeof buffer, 50, &received),
            NetResult::kTimedOut);
  EXPECT_EQ(received, 0u);
  EXPECT_EQ(GetLastError(), WSAETIMEDOUT);

  ASSERT_EQ(write(peer, "0123456789", 10), 10);
  // Ten bytes arrive but the buffer holds eight, so the last two come on the next call.
  ASSERT_EQ(stream.Receive(buffer, sizeof buffer, 1000, &received),
            NetResult::kOk);
  EXPECT_EQ(std::string(buffer, received), "01234567");
  ASSERT_EQ(stream.Receive(buffer, sizeof buffer, 1000, &received),
            NetResult::kOk);
  EXPECT_EQ(std::string(buffer, received), "89");

  // Closing the peer signals end of stream, which recv reports as 0 bytes and Receive reports as
  // kClosed.
  close(peer);
  EXPECT_EQ(stream.Receive(buffer, sizeof buffer, 1000, &received),
            NetResult::kClosed);
  EXPECT_EQ(received, 0u);
}

TEST(TcpStreamTest, SendToAResetPeerFailsWithoutSignal) {
  Listener listener;
  TcpStream stream;
  ASSERT_EQ(stream.Connect("127.0.0.1", listener.port(), 2000), NetResult::kOk);
  int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  // A linger time of zero makes close abort the connection with a reset instead of the normal
  // closing exchange.
  linger abortive{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(peer);  // sends a reset

  const std::string payload = testing::PatternBytes(1 << 20);
  size_t sent = 0;
  NetResult result = NetResult::kOk;
  // The reset may arrive after the first send was accepted locally.
  for (int attempt = 0; attempt < 50 && result == NetResult::kOk; ++attempt) {
    result = stream.SendAll(payload.data(), payload.size(), 1000, &sent);
  }
  // SIGPIPE's default action would end the process instead of letting this result be checked.
  EXPECT_EQ(result, NetResult::kFailed);
}

TEST(TcpStreamTest, MovingHandsTheSocketOver) {
  Listener listener;
  TcpStream first;
  ASSERT_EQ(first.Connect("127.0.0.1", listener.port(), 2000), NetResult::kOk);
  TcpStream second = std::move(first);
  // The moved-from stream holds -1, so its destructor closes nothing.
  EXPECT_FALSE(first.is_open());
  EXPECT_TRUE(second.is_open());
  int peer = listener.Accept();
  size_t sent = 0;
  EXPECT_EQ(second.SendAll("x", 1, 1000, &sent), NetResult::kOk);
  char c = 0;
  EXPECT_EQ(read(peer, &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(peer);
}

}  // namespace
}  // namespace tessory::net
