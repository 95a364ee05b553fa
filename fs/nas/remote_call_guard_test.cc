#include "fs/nas/remote_call_guard.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "fs/testing/drive_test_support.h"
#include "testing/silent_peer.h"

namespace tessory {
namespace {

using Clock = std::chrono::steady_clock;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Waits until this process holds no more descriptors than `baseline` (the
// workers of abandoned calls close theirs when their calls return).
bool SettlesTo(int baseline, int milliseconds = 10000) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (OpenDescriptors() > baseline) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

class RemoteCallGuardTest : public DriveTest {};

TEST_F(RemoteCallGuardTest, LoginInTimeHandsTheConnectionToTheCaller) {
  GuardRequest* request = MakeConnectRequest();
  bool timedOut = true;
  ASSERT_TRUE(RunGuarded(request, &timedOut));
  EXPECT_FALSE(timedOut);
  InternetHandle connection(TakeConnection(request));
  ReleaseGuardRequest(request);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
}

TEST_F(RemoteCallGuardTest, WrongPasswordFailsAtOnceAndIsTriedASecondTime) {
  Session().ftpPassword = u"not-the-password";
  const auto start = Clock::now();
  GuardRequest* request = MakeConnectRequest();
  bool timedOut = true;
  EXPECT_FALSE(RunGuarded(request, &timedOut));
  EXPECT_FALSE(timedOut);  // the call came back with no handle
  ReleaseGuardRequest(request);
  EXPECT_LT(MillisecondsSince(start), static_cast<int64_t>(kGuardTimeoutMs));

  const int failedBefore = LogCount("FAIL LOGIN");
  EXPECT_FALSE(OpenFtpConnection());
  EXPECT_EQ(LogCount("FAIL LOGIN") - failedBefore, 2);
}

TEST_F(RemoteCallGuardTest, ServerThatNeverGreetsIsGivenUpAfterTheWait) {
  testing::SilentPeer peer;
  Session().ftpPort = peer.port();
  const int baseline = OpenDescriptors();
  const auto start = Clock::now();
  GuardRequest* request = MakeConnectRequest();
  bool timedOut = false;
  EXPECT_FALSE(RunGuarded(request, &timedOut));
  const int64_t waited = MillisecondsSince(start);
  EXPECT_TRUE(timedOut);
  EXPECT_GE(waited, static_cast<int64_t>(kGuardTimeoutMs) - 50);
  EXPECT_LT(waited, static_cast<int64_t>(kGuardTimeoutMs) + 1000);
  // The login is still waiting for a greeting; when the peer hangs up, its
  // worker sees the failure and releases the request: nothing stays open.
  ASSERT_TRUE(peer.WaitForAccepted(1, 1000));
  peer.CloseAccepted();
  EXPECT_TRUE(SettlesTo(baseline));
}

TEST_F(RemoteCallGuardTest, ConnectionIsTriedTwiceWhenTheFirstLoginHangs) {
  testing::SilentPeer peer;
  Session().ftpPort = peer.port();
  EXPECT_FALSE(OpenFtpConnection());
  EXPECT_EQ(peer.accepted(), 2u);
  peer.CloseAccepted();
}

TEST_F(RemoteCallGuardTest, LoginThatReturnsLateIsClosedByItsWorker) {
  const int baseline = OpenDescriptors();
  const int loginsBefore = Logins();
  SetGuardTimeoutForTesting(0);  // every real login is late
  GuardRequest* request = MakeConnectRequest();
  bool timedOut = false;
  EXPECT_FALSE(RunGuarded(request, &timedOut));
  EXPECT_TRUE(timedOut);  // the request is the worker's now
  SetGuardTimeoutForTesting(kGuardTimeoutMs);

  // The late login succeeded on the server, and its connection was closed.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Logins() == loginsBefore && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Logins(), loginsBefore + 1);
  EXPECT_TRUE(SettlesTo(baseline));
}

TEST_F(RemoteCallGuardTest, CallsEndingAroundTheDeadlineHaveExactlyOneOwner) {
  // Time a login, then race the deadline against logins of about that long:
  // whichever side wins, the connection is closed exactly once (a handle
  // closed twice or never shows here, and under the sanitizers).
  auto start = Clock::now();
  ASSERT_TRUE(OpenFtpConnection());
  const int64_t loginMs = std::max<int64_t>(1, MillisecondsSince(start));
  const int baseline = OpenDescriptors();
  int completed = 0, abandoned = 0;
  // Forty rounds, and more while one side has not won yet: a busy machine
  // can make every login of a round slower or faster than the first.
  for (int i = 0; i < 40 || (i < 400 && (completed == 0 || abandoned == 0));
       ++i) {
    SetGuardTimeoutForTesting(static_cast<uint32_t>((loginMs * (i % 40)) / 20));
    GuardRequest* request = MakeConnectRequest();
    bool timedOut = false;
    if (RunGuarded(request, &timedOut)) {
      InternetHandle connection(TakeConnection(request));
      ReleaseGuardRequest(request);
      ++completed;
    } else if (timedOut) {
      ++abandoned;
    } else {
      ReleaseGuardRequest(request);
    }
  }
  SetGuardTimeoutForTesting(kGuardTimeoutMs);
  EXPECT_GT(completed, 0);
  EXPECT_GT(abandoned, 0);
  EXPECT_TRUE(SettlesTo(baseline));
}

TEST_F(RemoteCallGuardTest, OpenRemoteFileReadsFromTheRestartOffset) {
  server_->PutFile("f.bin", "0123456789");
  PooledConnection connection;
  InternetHandle file;
  ASSERT_TRUE(
      OpenRemoteFile(u"/f.bin", GENERIC_READ, u"REST 4", &connection, &file));
  char bytes[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(InternetReadFile(file.get(), bytes, sizeof bytes, &read));
  EXPECT_EQ(std::string(bytes, read), "456789");
}

TEST_F(RemoteCallGuardTest, OpeningAMissingFileFailsPromptlyOnTwoConnections) {
  const int baseline = OpenDescriptors();
  const int loginsBefore = Logins();
  const auto start = Clock::now();
  PooledConnection connection;
  InternetHandle file;
  EXPECT_FALSE(
      OpenRemoteFile(u"/missing", GENERIC_READ, u"", &connection, &file));
  EXPECT_LT(MillisecondsSince(start), static_cast<int64_t>(kGuardTimeoutMs));
  EXPECT_FALSE(connection);
  EXPECT_EQ(Logins() - loginsBefore, 2);
  EXPECT_TRUE(SettlesTo(baseline));
}

TEST_F(RemoteCallGuardTest, AnOpenThatReturnsLateTakesItsConnectionAlong) {
  server_->PutFile("f.bin", std::string(100000, 'x'));
  const int baseline = OpenDescriptors();
  // A guard that waits 0 ms still loses the race now and then on a busy
  // machine, when the open is done before the wait begins: such a round
  // shows nothing and is made again.
  bool timedOut = false;
  for (int round = 0; round < 50 && !timedOut; ++round) {
    PooledConnection connection = OpenFtpConnection();
    ASSERT_TRUE(connection);
    SetGuardTimeoutForTesting(0);
    GuardRequest* request =
        MakeOpenFileRequest(connection.get(), u"/f.bin", GENERIC_READ);
    const bool opened = RunGuarded(request, &timedOut);
    SetGuardTimeoutForTesting(kGuardTimeoutMs);
    if (timedOut) {
      EXPECT_FALSE(opened);
      connection.Release();  // the worker closes file and connection
    } else {
      InternetHandle file(TakeFile(request));
      ReleaseGuardRequest(request);
    }
  }
  ASSERT_TRUE(timedOut);
  EXPECT_TRUE(SettlesTo(baseline));
}

}  // namespace
}  // namespace tessory
