// The drive's pool of logged-in connections, against real servers.
#include "fs/nas/connection_pool.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "fs/nas/nas_read.h"
#include "fs/read/chunk_cache.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

// Sessions the server on `port` holds open now: established TCP connections
// whose local end is that port (the server's ends of control connections).
int ServerSessions(uint16_t port) {
  int count = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "01") continue;
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++count;
    }
  }
  return count;
}

std::string FileBytes(int seed, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 31 + seed * 7) & 0xFF);
  }
  return bytes;
}

class ConnectionPoolTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    Session().reuseFtpConnections = true;
  }

  // `readers` threads, each reading whole files of its own through the read
  // road `rounds` times; the most sessions the server held at once.
  int ReadInParallel(int readers, int rounds, uint16_t port) {
    constexpr size_t kSize = 150000;
    for (int i = 0; i < readers; ++i) {
      server_->PutFile("f" + std::to_string(i), FileBytes(i, kSize));
    }
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread sampler([&] {
      while (!done) {
        // The kernel's table is read in pieces, so a socket may be seen
        // twice while others come and go: a count holds when two readings
        // in a row agree on it.
        const int now = std::min(ServerSessions(port), ServerSessions(port));
        most = std::max(most.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i) {
      threads.emplace_back([&, i] {
        const std::u16string path = u"/f" + Utf8ToUtf16(std::to_string(i));
        const std::string expected = FileBytes(i, kSize);
        for (int round = 0; round < rounds; ++round) {
          ReadChunks().Remove(path);  // every round goes to the server
          std::string got(kSize, '\0');
          uint32_t delivered = 0;
          if (!ReadFromNas(path, RemoteFacts{kSize, 0}, 0, kSize, false,
                           got.data(), &delivered) ||
              delivered != kSize || got != expected) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    done = true;
    sampler.join();
    EXPECT_EQ(failures.load(), 0);
    return most.load();
  }
};

TEST_F(ConnectionPoolTest, ACleanlyEndedCallsConnectionServesTheNextCall) {
  const int before = Logins();
  for (int i = 0; i < 3; ++i) {
    PooledConnection connection = OpenFtpConnection();
    ASSERT_TRUE(connection);
    EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
    connection.Return();
  }
  EXPECT_EQ(Logins() - before, 1);
  EXPECT_EQ(Connections().LiveCount(), 1u);
  EXPECT_EQ(Connections().IdleCount(), 1u);
}

TEST_F(ConnectionPoolTest, AConnectionTheServerDroppedWhileIdleIsReplaced) {
  OpenFtpConnection().Return();
  server_->Stop();
  ASSERT_TRUE(server_->Start());
  const int before = Logins();
  PooledConnection connection = OpenFtpConnection();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
  EXPECT_EQ(Logins() - before, 1);
  EXPECT_EQ(Connections().LiveCount(), 1u);  // the dead one is gone
}

TEST_F(ConnectionPoolTest, ConnectionsInDoubtAreNeverHandedOn) {
  server_->PutFile("big", std::string(4 << 20, 'x'));
  // Each way leaves a transfer cut short on the connection.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"closed after work that failed half-way",
       [] {
         PooledConnection connection;
         InternetHandle file;
         ASSERT_TRUE(
             OpenRemoteFile(u"/big", GENERIC_READ, u"", &connection, &file));
         char block[4096];
         DWORD got = 0;
         ASSERT_TRUE(InternetReadFile(file.get(), block, sizeof block, &got));
         file.Close();
         connection.Close();
       }},
      {"returned by mistake with its transfer open",
       [] {
         PooledConnection connection;
         InternetHandle file;
         ASSERT_TRUE(
             OpenRemoteFile(u"/big", GENERIC_READ, u"", &connection, &file));
         char block[4096];
         DWORD got = 0;
         ASSERT_TRUE(InternetReadFile(file.get(), block, sizeof block, &got));
         connection.Return();
       }},
      {"given up by the guard while its open was under way",
       [] {
         // A guard that waits 0 ms still loses the race now and then on a
         // busy machine, when the open is done before the wait begins: such
         // a round shows nothing and is made again.
         bool timedOut = false;
         for (int round = 0; round < 50 && !timedOut; ++round) {
           PooledConnection connection = OpenFtpConnection();
           ASSERT_TRUE(connection);
           SetGuardTimeoutForTesting(0);
           GuardRequest* request =
               MakeOpenFileRequest(connection.get(), u"/big", GENERIC_READ);
           const bool opened = RunGuarded(request, &timedOut);
           SetGuardTimeoutForTesting(kGuardTimeoutMs);
           if (timedOut) {
             EXPECT_FALSE(opened);
             connection.Release();  // the worker closes it
           } else {
             InternetHandle file(TakeFile(request));
             ReleaseGuardRequest(request);
             file.Close();
             connection.Close();
           }
         }
         ASSERT_TRUE(timedOut);
       }},
  };
  for (const auto& [name, interrupted] : cases) {
    SCOPED_TRACE(name);
    Connections().Empty();
    interrupted();
    EXPECT_EQ(Connections().IdleCount(), 0u);
    EXPECT_EQ(Connections().LiveCount(), 0u);
    const int before = Logins();
    PooledConnection next = OpenFtpConnection();
    ASSERT_TRUE(next);
    EXPECT_TRUE(FtpSetCurrentDirectoryW(next.get(), u"/"));
    EXPECT_EQ(Logins() - before, 1);  // a fresh login, not the one in doubt
  }
}

TEST_F(ConnectionPoolTest, IdleConnectionsExpireAndEmptyingClosesThem) {
  Session().ftpIdleTimeoutMs = 50;
  OpenFtpConnection().Return();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int before = Logins();
  PooledConnection held = OpenFtpConnection();
  EXPECT_EQ(Logins() - before, 1);
  EXPECT_EQ(Connections().LiveCount(), 1u);

  // Emptied while one is out: that one is closed when it comes back.
  Session().ftpIdleTimeoutMs = 60000;
  OpenFtpConnection().Return();
  EXPECT_EQ(Connections().IdleCount(), 1u);
  Connections().Empty();
  EXPECT_EQ(Connections().IdleCount(), 0u);
  held.Return();
  EXPECT_EQ(Connections().IdleCount(), 0u);
  EXPECT_EQ(Connections().LiveCount(), 0u);
}

TEST_F(ConnectionPoolTest, WithReuseOffEveryCallLogsIn) {
  Session().reuseFtpConnections = false;
  const int before = Logins();
  for (int i = 0; i < 3; ++i) OpenFtpConnection().Return();
  EXPECT_EQ(Logins() - before, 3);
  EXPECT_EQ(Connections().LiveCount(), 0u);
}

TEST_F(ConnectionPoolTest, TheBoundHoldsUnderManyParallelReaders) {
  const int before = Logins();
  const int most = ReadInParallel(10, 4, server_->port());
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 1);
  EXPECT_LE(Connections().LiveCount(), 4u);
  // Reads that end cleanly hand their connections on: a few logins serve
  // all forty.
  EXPECT_LE(Logins() - before, 4 * 2);
}

class TwoSessionServerTest : public ConnectionPoolTest {
 protected:
  std::vector<std::string> ServerConfig() const override {
    return {"max_per_ip=2"};
  }
};

TEST_F(TwoSessionServerTest, TenParallelReadersAreAllServed) {
  // The server turns the third session away after accepting its socket, so
  // the count of sessions says nothing here: every read must succeed.
  ReadInParallel(10, 3, server_->port());
}

}  // namespace
}  // namespace tessory
