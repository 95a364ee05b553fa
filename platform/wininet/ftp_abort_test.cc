// Retrieves closed before their end, on each kind of server NAS boxes ship:
// the drive reads a file a read-ahead window at a time, each window a
// retrieve from a restart offset that it closes once it has the window, and
// the connection must carry on at once with whatever comes next.
#include <algorithm>
#include <string>

#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_test_support.h"

namespace tessory::ftp {
namespace {

using tessory::testing::FtpServerKind;
using tessory::testing::FtpServerOptions;
using tessory::testing::PatternBytes;

constexpr size_t kWindow = 1024000;  // what the drive reads ahead

class FtpAbortTest : public FtpServerTest,
                     public ::testing::WithParamInterface<FtpServerKind> {
 protected:
  FtpAbortTest() : FtpServerTest(FtpServerOptions{{}, 0, GetParam()}) {}
  void TearDown() override {
    SetTimeLimitsForTesting(TimeLimits{});
    FtpServerTest::TearDown();
  }

  // "REST offset", a retrieve, `count` bytes read in calls of at most kBlock,
  // then the handle closed, before the file's end or at it. The bytes read;
  // *closed is what the close answered.
  static std::string ReadWindow(HINTERNET connection, uint64_t offset,
                                size_t count, bool* closed) {
    *closed = false;
    const std::string rest = "REST " + std::to_string(offset);
    const std::u16string wide(rest.begin(), rest.end());
    FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, wide.c_str(), 0,
                nullptr);
    HINTERNET file =
        FtpOpenFileW(connection, u"/big.bin", GENERIC_READ, kOpenFlags, 0);
    if (file == nullptr) return "<open failed>";
    std::string bytes;
    std::string block(kBlock, '\0');
    while (bytes.size() < count) {
      const DWORD want =
          static_cast<DWORD>(std::min<size_t>(kBlock, count - bytes.size()));
      DWORD got = 0;
      if (!InternetReadFile(file, block.data(), want, &got) || got == 0) break;
      bytes.append(block, 0, got);
    }
    *closed = InternetCloseHandle(file);
    return bytes;
  }
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, FtpAbortTest,
    ::testing::ValuesIn(tessory::testing::kAllFtpServerKinds),
    [](const auto& info) {
      return tessory::testing::FtpServerKindName(info.param);
    });

TEST_P(FtpAbortTest, WindowsClosedEarlyLeaveTheConnectionInStep) {
  // Four whole windows and a short tail.
  const size_t size = 4 * kWindow + 100000;
  const std::string content = PatternBytes(size, 21);
  server_.PutFile("big.bin", content);
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection) << GetLastError() << " " << server_.Log();

  struct Case {
    const char* what;
    uint64_t offset;
    size_t count;
  };
  const Case cases[] = {
      {"the first window", 0, kWindow},
      // Closed while the server is still busy sending: the abort reaches it
      // inside its transfer.
      {"one block", kWindow, kBlock},
      {"a window in the middle", 2 * kWindow, kWindow},
      {"the window before the tail", 3 * kWindow, kWindow},
      // The server has sent the rest of the file already when the close
      // comes: its transfer ended well before the abort.
      {"one block of the tail", 4 * kWindow, kBlock},
      {"the tail to its end", 4 * kWindow, 100000},
      {"a window again from the start", 0, kWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool closed = false;
    const std::string got =
        ReadWindow(connection.get(), c.offset, c.count, &closed);
    EXPECT_TRUE(got == content.substr(c.offset, c.count))
        << "got " << got.size() << " bytes";
    EXPECT_TRUE(closed);
  }

  // Replies out of step would answer these commands with the transfer's or
  // the abort's: a refusal must be a refusal, and a success a success.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/missing"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  EXPECT_TRUE(FtpCreateDirectoryW(connection.get(), u"/made"))
      << GetLastError();
  EXPECT_TRUE(server_.Exists("made"));
  bool ok = false;
  ScopedInternet whole(
      FtpOpenFileW(connection.get(), u"/big.bin", GENERIC_READ, kOpenFlags, 0));
  ASSERT_TRUE(whole) << GetLastError();
  EXPECT_TRUE(ReadToEnd(whole.get(), &ok) == content);
  EXPECT_TRUE(ok);
}

TEST_P(FtpAbortTest, AServerThatDoesNotAnswerTheAbortLosesTheConnection) {
  server_.PutFile("big.bin", PatternBytes(16 << 20, 22));
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection) << GetLastError();
  TimeLimits limits;
  limits.replyMs = 300;
  SetTimeLimitsForTesting(limits);
  HINTERNET file =
      FtpOpenFileW(connection.get(), u"/big.bin", GENERIC_READ, kOpenFlags, 0);
  ASSERT_NE(file, nullptr);
  std::string block(kBlock, '\0');
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(file, block.data(), kBlock, &got));
  server_.Pause();
  // Ending the read early is no failure of the caller's; the connection,
  // whose replies never came, is not used again.
  EXPECT_TRUE(InternetCloseHandle(file));
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_DROPPED);
  server_.Resume();
}

}  // namespace
}  // namespace tessory::ftp
