/*
 * Tests HttpExchange against loopback peers that play back scripted answers. ScriptedPeer runs a
 * LoopbackPeer whose handler reads the request head and a body of a given length, and records them
 * under a mutex for the test to compare. It then sends its pieces with pauses between them and
 * closes, holds or resets the connection. Most tests shorten the waits with
 * ScopedHttpTimeLimitsForTesting, so an exchange that only a timeout can end fails quickly; the
 * last test runs at the real receive wait. The expected result is 0 when the answer ends by its
 * Content-Length or by the peer's close within the size bound, and -1 otherwise.
 */
#include "connect/http_exchange.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/text.h"
#include "tools/loopback_peer.h"

namespace tessory {
namespace {

using peers::LoopbackPeer;
using peers::PeerConnection;
using std::chrono::milliseconds;

// How a scripted peer ends the connection after its pieces.
enum class Ending { kClose, kHold, kReset };

// A peer that reads the request head (and a body of a known length), then
// sends its pieces with a pause between them and ends as told.
class ScriptedPeer {
 public:
  // Port 0 lets the peer take any free port, read back through port(). A start failure is
  // reported, but the test still goes on.
  ScriptedPeer(std::vector<std::string> pieces, Ending ending,
               size_t bodyLength = 0, int pauseMs = 0)
      : pieces_(std::move(pieces)),
        ending_(ending),
        bodyLength_(bodyLength),
        pauseMs_(pauseMs),
        server_([this](PeerConnection& c) { Serve(c); }) {
    std::string error;
    EXPECT_TRUE(server_.Start(0, &error)) << error;
  }
  // Stopping the server here, before any member is destroyed, keeps a Serve still running on the
  // peer's thread from touching pieces_ or mutex_.
  ~ScriptedPeer() { server_.Stop(); }
  uint16_t port() const { return server_.port(); }
  // Returns a copy taken under the lock, because Serve writes received_ on the peer's thread.
  std::string received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Serve(PeerConnection& connection) {
    std::string head, body;
    // The head keeps its blank line: received() is compared with the full request text, so the
    // head plus the body must equal what the client sent.
    connection.ReadUntil("\r\n\r\n", 65536, 5000, &head);
    // With bodyLength_ of 0, no body is read; a request without a body, such as kGet, is recorded
    // as its head alone.
    if (bodyLength_ > 0) connection.ReadExactly(bodyLength_, 5000, &body);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_ = head + body;
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      // The pause comes only between pieces, so each piece tends to arrive in its own receive. For
      // example, four pieces with pauseMs 50 leave about 150 ms between the first and the last.
      if (i > 0) std::this_thread::sleep_for(milliseconds(pauseMs_));
      connection.Send(pieces_[i]);
    }
    // kClose takes neither branch, and Serve simply returns.
    if (ending_ == Ending::kHold) connection.HoldUntilClientCloses();
    if (ending_ == Ending::kReset) connection.CloseWithReset();
  }

  const std::vector<std::string> pieces_;
  const Ending ending_;
  const size_t bodyLength_;
  const int pauseMs_;
  std::mutex mutex_;  // guards received_; a leaf lock
  std::string received_;
  LoopbackPeer server_;  // last: stopped first
};

// A request head without a body, for the tests that do not look at the request.
constexpr char16_t kGet[] = u"GET /ftp_charset HTTP/1.0\r\n\r\n";

TEST(HttpExchangeTest, SendsHeadAndBodyAndStopsAtTheContentLength) {
  // The peer keeps the connection open after its answer: only the
  // Content-Length can end the exchange before the receive wait runs out.
  ScriptedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n21/80"},
                    Ending::kHold, /*bodyLength=*/8);
  // Both limits are set to 2000 ms, so finishing well under 1500 ms shows that the Content-Length
  // of 5 ended the exchange while the peer still held the connection.
  ScopedHttpTimeLimitsForTesting limits(2000, 2000);
  std::u16string response;
  const char body[] = "sg=abcde";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpExchange("127.0.0.1", peer.port(),
                         u"POST /p HTTP/1.1\r\nContent-Length: 8\r\n\r\n", body,
                         8, &response),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  EXPECT_EQ(response, u"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n21/80");
  EXPECT_EQ(peer.received(),
            "POST /p HTTP/1.1\r\nContent-Length: 8\r\n\r\nsg=abcde");
}

TEST(HttpExchangeTest, EndsAsTheAnswerAndThePeerDecide) {
  // The short second limit keeps each held-open case that must fail down to a fraction of a
  // second.
  ScopedHttpTimeLimitsForTesting limits(2000, 300);
  // The head "HTTP/1.0 200 OK\r\n\r\n" is 19 bytes, so the head plus big is exactly
  // kHttpMaxResponseBytes; the next case adds one byte to go past it.
  const std::string big(kHttpMaxResponseBytes - 19, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    Ending ending;
    int result;
  };
  const Case cases[] = {
      {"Content-Length met, other spelling",
       {"HTTP/1.1 200 OK\r\ncontent-LENGTH:   2\r\n\r\nok"},
       Ending::kHold,
       0},
      {"no Content-Length, then close",
       {"HTTP/1.0 200 OK\r\n\r\nutf-8"},
       Ending::kClose,
       0},
      {"no Content-Length, held open",
       {"HTTP/1.0 200 OK\r\n\r\nutf-8"},
       Ending::kHold,
       -1},
      {"Content-Length beyond the body, then close",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n21/80"},
       Ending::kClose,
       0},
      {"Content-Length beyond the body, held open",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n21/80"},
       Ending::kHold,
       -1},
      {"a Content-Length in the body does not count",
       {"HTTP/1.1 200 OK\r\n\r\nContent-Length: 0\r\n"},
       Ending::kHold,
       -1},
      {"silence", {}, Ending::kHold, -1},
      {"close at once", {}, Ending::kClose, 0},
      {"reset", {"HTTP/1.1 2"}, Ending::kReset, -1},
      {"head split across receives",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r", "\n\r", "\n21/", "80"},
       Ending::kHold,
       0},
      {"exactly the largest answer, then close",
       {"HTTP/1.0 200 OK\r\n\r\n", big},
       Ending::kClose,
       0},
      {"one byte past the largest answer",
       {"HTTP/1.0 200 OK\r\n\r\n", big + "y"},
       Ending::kClose,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh peer for each case, with a 50 ms pause, so that multi-piece answers cross several
    // receives.
    ScriptedPeer peer(c.pieces, c.ending, 0, /*pauseMs=*/50);
    std::u16string response;
    EXPECT_EQ(
        HttpExchange("127.0.0.1", peer.port(), kGet, nullptr, 0, &response),
        c.result);
    // Each answer is ASCII, so one byte becomes one UTF-16 unit, and the response must hold every
    // byte sent. This includes the case one byte past the bound, which still fails. After a reset,
    // what arrived is not checked.
    size_t sent = 0;
    for (const std::string& piece : c.pieces) sent += piece.size();
    if (c.ending != Ending::kReset) {
      EXPECT_EQ(response.size(), sent);
    }
  }
}

TEST(HttpExchangeTest, AnEndlessAnswerStopsAtTheBound) {
  // A peer that sends without end; only the bound ends the exchange.
  LoopbackPeer peer([](PeerConnection& connection) {
    std::string head;
    connection.ReadUntil("\r\n\r\n", 4096, 5000, &head);
    connection.Send("HTTP/1.0 200 OK\r\n\r\n");
    const std::string chunk(4096, 'z');
    // Keeps sending until Send fails, so only the client's bound can end the exchange.
    while (connection.Send(chunk)) {
    }
  });
  std::string error;
  ASSERT_TRUE(peer.Start(0, &error)) << error;
  ScopedHttpTimeLimitsForTesting limits(2000, 2000);
  std::u16string response;
  EXPECT_EQ(HttpExchange("127.0.0.1", peer.port(), kGet, nullptr, 0, &response),
            -1);
  // The response goes past the bound by more than zero bytes and at most one receive chunk, which
  // shows the bound is checked after each chunk is appended.
  EXPECT_GT(response.size(), kHttpMaxResponseBytes);
  EXPECT_LE(response.size(), kHttpMaxResponseBytes + kHttpReceiveChunkBytes);
}

TEST(HttpExchangeTest, FailsWithoutAPeer) {
  // The peer is started and then destroyed, which leaves a port with no listener on it.
  uint16_t closedPort;
  {
    ScriptedPeer gone({}, Ending::kClose);
    closedPort = gone.port();
  }
  // Prefilled, so the test can check that a failed exchange empties the response.
  std::u16string response = u"left over";
  EXPECT_EQ(HttpExchange("127.0.0.1", closedPort, kGet, nullptr, 0, &response),
            -1);
  EXPECT_EQ(response, u"");
  // A host name is refused even when nothing listens on the port.
  EXPECT_EQ(HttpExchange("localhost", closedPort, kGet, nullptr, 0, &response),
            -1)
      << "the address must be dotted";
}

// The request is converted to ANSI bytes on the way out, and the answer is converted back to
// UTF-16.
TEST(HttpExchangeTest, ConvertsThroughTheAnsiCodePage) {
  // "가" is B0 A1 in the ANSI code page (CP949).
  ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n\xb0\xa1"}, Ending::kClose);
  std::u16string response;
  EXPECT_EQ(HttpExchange("127.0.0.1", peer.port(), u"GET /가 HTTP/1.0\r\n\r\n",
                         nullptr, 0, &response),
            0);
  EXPECT_EQ(peer.received(), "GET /\xb0\xa1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(response, u"HTTP/1.0 200 OK\r\n\r\n가");
}

TEST(HttpExchangeTest, TheTraceNeverCarriesTheRequest) {
  ScriptedPeer peer({"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
                    Ending::kHold);
  // TESSORY_DEBUG set to 1 turns on a trace on stderr for this exchange only; it is unset right
  // after the capture.
  setenv("TESSORY_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  std::u16string response;
  int result = HttpExchange(
      "127.0.0.1", peer.port(),
      u"POST /p HTTP/1.1\r\nAuthorization: Basic c2VjcmV0LXZhbHVl\r\n\r\n",
      nullptr, 0, &response);
  std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("TESSORY_DEBUG");
  EXPECT_EQ(result, 0);
  EXPECT_NE(trace.find("recv start"), std::string::npos) << trace;
  // The trace must mark the receive, but it must not contain the Authorization value of the
  // request.
  EXPECT_EQ(trace.find("c2VjcmV0LXZhbHVl"), std::string::npos) << trace;
}

// The one test at the real limit: without the test hook a silent peer is
// given the full receive wait.
TEST(HttpExchangeTest, RealLimitASilentPeerIsGivenFifteenSeconds) {
  // With no time-limit hook, kHttpReceiveWaitMs is in force, and a peer that never answers is
  // waited on for that long.
  ScriptedPeer peer({}, Ending::kHold);
  std::u16string response;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpExchange("127.0.0.1", peer.port(), kGet, nullptr, 0, &response),
            -1);
  auto waited = std::chrono::steady_clock::now() - start;
  // The wait gets 100 ms of slack below the limit and 5 s above it.
  EXPECT_GE(waited, milliseconds(kHttpReceiveWaitMs - 100));
  EXPECT_LT(waited, milliseconds(kHttpReceiveWaitMs + 5000));
}

}  // namespace
}  // namespace tessory
