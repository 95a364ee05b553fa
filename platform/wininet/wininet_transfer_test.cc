// Retrieves and stores: restart offsets, early ends, uploads the server does
// or does not accept, and what a transfer does to its connection.
#include <functional>
#include <string>
#include <utility>

#include "platform/wininet/ftp_connection.h"
#include "platform/wininet/ftp_handles.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_test_support.h"

namespace tessory::ftp {
namespace {

using tessory::testing::PatternBytes;
using tessory::testing::VsftpdOptions;

class FtpTransferTest : public FtpServerTest {};

// Reads `path` from `offset` to its end on `connection`, as the drive does:
// "REST n", then a retrieve.
std::string ReadFrom(HINTERNET connection, const char16_t* path,
                     uint64_t offset, bool* ok) {
  const std::u16string rest = u"REST " + [&] {
    std::u16string digits;
    for (char c : std::to_string(offset)) digits += static_cast<char16_t>(c);
    return digits;
  }();
  FtpCommandW(connection, FALSE, FTP_TRANSFER_TYPE_BINARY, rest.c_str(), 0,
              nullptr);
  ScopedInternet file(
      FtpOpenFileW(connection, path, GENERIC_READ, kOpenFlags, 0));
  *ok = static_cast<bool>(file);
  if (!file) return {};
  return ReadToEnd(file.get(), ok);
}

TEST_F(FtpTransferTest, ARetrieveAfterRestStartsAtTheOffset) {
  const size_t size = 3 * kBlock + 17;
  const std::string content = PatternBytes(size, 7);
  server_.PutFile("f.bin", content);
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection) << GetLastError();
  // One connection for every offset: each retrieve must leave it ready for
  // the next.
  for (uint64_t offset :
       {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{65536},
        uint64_t{size - 1}, uint64_t{size}}) {
    SCOPED_TRACE(offset);
    bool ok = false;
    const std::string got = ReadFrom(connection.get(), u"/f.bin", offset, &ok);
    EXPECT_TRUE(ok) << GetLastError();
    EXPECT_TRUE(got == content.substr(offset))
        << "got " << got.size() << " bytes";
  }
}

TEST_F(FtpTransferTest, ReadsFillTheBufferAndEndWithZeroBytes) {
  server_.PutFile("f.bin", PatternBytes(100000));
  ScopedInternet connection(Connect());
  ScopedInternet file(
      FtpOpenFileW(connection.get(), u"/f.bin", GENERIC_READ, kOpenFlags, 0));
  ASSERT_TRUE(file);
  std::string block(kBlock, '\0');
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(file.get(), block.data(), kBlock, &got));
  EXPECT_EQ(got, kBlock);
  ASSERT_TRUE(InternetReadFile(file.get(), block.data(), kBlock, &got));
  EXPECT_EQ(got, 100000 - kBlock);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(InternetReadFile(file.get(), block.data(), kBlock, &got));
    EXPECT_EQ(got, 0u);
  }
}

TEST_F(FtpTransferTest, AMissingFileFailsToOpen) {
  ScopedInternet connection(Connect());
  EXPECT_EQ(
      FtpOpenFileW(connection.get(), u"/missing", GENERIC_READ, kOpenFlags, 0),
      nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  // The refusal left the connection in step.
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
}

TEST_F(FtpTransferTest, AnEarlyCloseOfAReadLeavesTheConnectionUsable) {
  // Far more than the sockets buffer, so the server is still sending.
  const std::string content = PatternBytes(16 << 20, 3);
  server_.PutFile("big.bin", content);
  ScopedInternet connection(Connect());
  HINTERNET file =
      FtpOpenFileW(connection.get(), u"/big.bin", GENERIC_READ, kOpenFlags, 0);
  ASSERT_NE(file, nullptr);
  std::string block(kBlock, '\0');
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(file, block.data(), kBlock, &got));
  EXPECT_TRUE(InternetCloseHandle(file));

  bool ok = false;
  EXPECT_EQ(ReadFrom(connection.get(), u"/big.bin", 5, &ok), content.substr(5));
  EXPECT_TRUE(ok);
  // And a fresh connection, as the drive would use, works too.
  ScopedInternet fresh(Connect());
  EXPECT_EQ(ReadFrom(fresh.get(), u"/big.bin", content.size() - 3, &ok),
            content.substr(content.size() - 3));
}

TEST_F(FtpTransferTest, AStoreLeavesExactlyItsBytes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5 << 20}}) {
    SCOPED_TRACE(size);
    // The store replaces a longer file of the same name.
    server_.PutFile("up.bin", PatternBytes(size + 1000, 9));
    const std::string content = PatternBytes(size, 11);
    ScopedInternet connection(Connect());
    EXPECT_TRUE(Upload(connection.get(), u"/up.bin", content))
        << GetLastError();
    EXPECT_TRUE(server_.ReadFile("up.bin") == content);
  }
}

// A store's first block goes out before the server's answer: a refusal
// shows at the next write or at the close, the blocks after it are not
// sent, and the connection stays in step for the next call.
TEST_F(FtpTransferTest, AnUploadIntoAReadOnlyFolderFails) {
  server_.PutFolder("locked");
  server_.MakeReadOnly("locked");
  ScopedInternet connection(Connect());
  for (size_t size : {size_t{0}, size_t{4}, size_t{kBlock}, size_t{8 << 20}}) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(
        Upload(connection.get(), u"/locked/new.bin", PatternBytes(size)));
    EXPECT_FALSE(server_.Exists("locked/new.bin"));
    EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"))
        << GetLastError();
  }
}

TEST_F(FtpTransferTest, AnUploadCutOffByTheServerFailsAtClose) {
  ScopedInternet connection(Connect());
  HINTERNET file =
      FtpOpenFileW(connection.get(), u"/cut.bin", GENERIC_WRITE, kOpenFlags, 0);
  ASSERT_NE(file, nullptr);
  const std::string block = PatternBytes(kBlock);
  DWORD written = 0;
  ASSERT_TRUE(InternetWriteFile(file, block.data(), kBlock, &written));
  server_.Stop();
  EXPECT_FALSE(InternetCloseHandle(file));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

class FtpFullServerTest : public FtpServerTest {
 protected:
  // The server cannot write past 64 KiB: the disk is "full".
  FtpFullServerTest() : FtpServerTest(VsftpdOptions{{}, 65536}) {}
};

TEST_F(FtpFullServerTest, AnUploadTheServerCannotFinishIsAFailure) {
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection);
  // Small enough to pass the server's socket buffers before it gives up, so
  // the refusal comes with the final reply ("451").
  EXPECT_FALSE(
      Upload(connection.get(), u"/small-over.bin", PatternBytes(65536 + 100)));
  // Large: the server stops reading while writes still go on.
  EXPECT_FALSE(
      Upload(connection.get(), u"/large-over.bin", PatternBytes(8 << 20)));
  // Within the limit all is well, on the same connection.
  EXPECT_TRUE(Upload(connection.get(), u"/fits.bin", PatternBytes(1000)));
  EXPECT_EQ(server_.ReadFile("fits.bin"), PatternBytes(1000));
}

TEST_F(FtpTransferTest, OneTransferAtATimePerConnection) {
  server_.PutFile("a", "aaa");
  ScopedInternet connection(Connect());
  ScopedInternet file(
      FtpOpenFileW(connection.get(), u"/a", GENERIC_READ, kOpenFlags, 0));
  ASSERT_TRUE(file);
  EXPECT_EQ(FtpOpenFileW(connection.get(), u"/a", GENERIC_READ, kOpenFlags, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
  EXPECT_FALSE(FtpDeleteFileW(connection.get(), u"/a"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FtpFindFirstFileW(connection.get(), u"*", &data, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FTP_TRANSFER_IN_PROGRESS);
  bool ok = false;
  EXPECT_EQ(ReadToEnd(file.get(), &ok), "aaa");
  InternetCloseHandle(file.release());
  EXPECT_TRUE(FtpDeleteFileW(connection.get(), u"/a"));
}

TEST_F(FtpTransferTest, ClosingTheConnectionUnderATransferIsSafe) {
  server_.PutFile("a", PatternBytes(4 << 20));
  const size_t before = LiveHandleCount();
  {
    HINTERNET connection = Connect();
    HINTERNET reading =
        FtpOpenFileW(connection, u"/a", GENERIC_READ, kOpenFlags, 0);
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(InternetCloseHandle(connection));
    char byte;
    DWORD got = 0;
    EXPECT_FALSE(InternetReadFile(reading, &byte, 1, &got));
    EXPECT_EQ(GetLastError(), ERROR_FTP_DROPPED);
    EXPECT_TRUE(InternetCloseHandle(reading));
  }
  {
    HINTERNET connection = Connect();
    HINTERNET writing =
        FtpOpenFileW(connection, u"/b", GENERIC_WRITE, kOpenFlags, 0);
    ASSERT_NE(writing, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(InternetWriteFile(writing, "x", 1, &written));
    EXPECT_TRUE(InternetCloseHandle(connection));
    EXPECT_FALSE(InternetWriteFile(writing, "y", 1, &written));
    // The upload was never completed: closing it reports that.
    EXPECT_FALSE(InternetCloseHandle(writing));
    EXPECT_EQ(GetLastError(), ERROR_FTP_DROPPED);
  }
  EXPECT_EQ(LiveHandleCount(), before);
}

TEST_F(FtpTransferTest, ALineBreakInAPathIsRefusedBeforeAnythingIsSent) {
  server_.PutFile("victim", "v");
  server_.PutFile("a", "a");
  ScopedInternet connection(Connect());
  HINTERNET c = connection.get();
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"DELE", [&] { return FtpDeleteFileW(c, u"/a\r\nDELE /victim"); }},
      {"RMD", [&] { return FtpRemoveDirectoryW(c, u"/a\nDELE /victim"); }},
      {"MKD", [&] { return FtpCreateDirectoryW(c, u"/n\rDELE /victim"); }},
      {"CWD", [&] { return FtpSetCurrentDirectoryW(c, u"/\nDELE /victim"); }},
      {"RNTO", [&] { return FtpRenameFileW(c, u"/a", u"/b\nDELE /victim"); }},
      {"RNFR", [&] { return FtpRenameFileW(c, u"/a\nDELE /victim", u"/b"); }},
      {"RETR",
       [&] {
         return FtpOpenFileW(c, u"/a\r\nDELE /victim", GENERIC_READ, kOpenFlags,
                             0) != nullptr;
       }},
      {"STOR",
       [&] {
         return FtpOpenFileW(c, u"/victim\nDELE /victim", GENERIC_WRITE,
                             kOpenFlags, 0) != nullptr;
       }},
      {"command",
       [&] {
         return FtpCommandW(c, FALSE, 0, u"NOOP\r\nDELE /victim", 0, nullptr);
       }},
  };
  for (const auto& [call, run] : calls) {
    SetLastError(0);
    EXPECT_FALSE(run()) << call;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << call;
  }
  EXPECT_TRUE(server_.Exists("victim"));
  EXPECT_TRUE(server_.Exists("a"));
  EXPECT_TRUE(FtpSetCurrentDirectoryW(c, u"/"));
}

class FtpPasvTest : public FtpServerTest {
 protected:
  // The server names another loopback address in its PASV replies; vsftpd
  // listens on 127.0.0.1 only, so following that address would fail.
  FtpPasvTest() : FtpServerTest(VsftpdOptions{{"pasv_address=127.0.0.2"}}) {}
};

TEST_F(FtpPasvTest, PasvDataGoesToTheControlPeerWhateverTheReplySays) {
  server_.PutFile("d/a", "pasv");
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection);
  LookupHandleOf<Connection>(connection.get())->UsePasvForTesting();
  bool ok = false;
  EXPECT_EQ(ReadFrom(connection.get(), u"/d/a", 1, &ok), "asv");
  EXPECT_TRUE(ok) << GetLastError();
  EXPECT_TRUE(Upload(connection.get(), u"/d/b", "up"));
  EXPECT_EQ(server_.ReadFile("d/b"), "up");
  ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/d"));
  WIN32_FIND_DATAW data;
  ScopedInternet find(
      FtpFindFirstFileW(connection.get(), u"*", &data, 0x84000000, 0));
  EXPECT_TRUE(find) << GetLastError();
}

class FtpHangingServerTest : public FtpServerTest {
 protected:
  void SetUp() override {
    FtpServerTest::SetUp();
    TimeLimits limits;
    limits.replyMs = 300;
    limits.dataIdleMs = 300;
    SetTimeLimitsForTesting(limits);
  }
  void TearDown() override {
    SetTimeLimitsForTesting(TimeLimits{});
    FtpServerTest::TearDown();
  }
};

TEST_F(FtpHangingServerTest, EveryWaitOnAServerThatStopsAnsweringEnds) {
  server_.PutFile("big.bin", PatternBytes(16 << 20));
  ScopedInternet forRead(Connect());
  ScopedInternet forWrite(Connect());
  ScopedInternet forCommand(Connect());
  ASSERT_TRUE(forRead && forWrite && forCommand);
  HINTERNET reading =
      FtpOpenFileW(forRead.get(), u"/big.bin", GENERIC_READ, kOpenFlags, 0);
  HINTERNET writing =
      FtpOpenFileW(forWrite.get(), u"/new.bin", GENERIC_WRITE, kOpenFlags, 0);
  ASSERT_NE(reading, nullptr);
  ASSERT_NE(writing, nullptr);

  server_.Pause();
  // What the sockets already hold is read; then the wait runs out.
  bool ok = true;
  ReadToEnd(reading, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_TRUE(InternetCloseHandle(reading));
  // The control connection is not trusted after that: it was closed.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(forRead.get(), u"/"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_DROPPED);

  const std::string block = PatternBytes(kBlock);
  DWORD written = 0;
  while (InternetWriteFile(writing, block.data(), kBlock, &written)) {
  }
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  EXPECT_FALSE(InternetCloseHandle(writing));

  EXPECT_FALSE(FtpDeleteFileW(forCommand.get(), u"/big.bin"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  server_.Resume();
}

}  // namespace
}  // namespace tessory::ftp
