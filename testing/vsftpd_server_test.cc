/*
 * Tests the FtpServer harness under its vsftpd names, talking to it through the wininet client
 * calls. The tests cover a login, a binary download and upload of generated bytes that is also
 * checked on the server's disk, and two servers running side by side with separate ports and
 * roots. They also check that Stop refuses connections and ends a logged-in session, that a later
 * Start serves the same port and root, and that the disk helpers keep raw byte names and give
 * ownership to the FTP user. Each test makes its own server.
 */
#include "testing/vsftpd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"

namespace tessory::testing {
namespace {

// Connects to the harness's server with the client the drive uses.
HINTERNET Login(HINTERNET session, const VsftpdServer& server) {
  // Passive mode, so the client opens the data connections to the server.
  return InternetConnectW(session, u"127.0.0.1", server.port(), u"tessoryftp",
                          u"tessory-test-pw", INTERNET_SERVICE_FTP,
                          INTERNET_FLAG_PASSIVE, 0);
}

std::string Retrieve(HINTERNET connection, const char16_t* path) {
  HINTERNET file =
      FtpOpenFileW(connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  // A failed open is reported as a marker string, so the comparison with the expected bytes fails
  // visibly.
  if (file == nullptr) return "<open failed>";
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  // Reads until a call fails or returns zero bytes, which marks the end of the file.
  while (InternetReadFile(file, block, sizeof block, &got) && got > 0) {
    bytes.append(block, got);
  }
  InternetCloseHandle(file);
  return bytes;
}

bool Store(HINTERNET connection, const char16_t* path,
           const std::string& bytes) {
  HINTERNET file = FtpOpenFileW(connection, path, GENERIC_WRITE,
                                FTP_TRANSFER_TYPE_BINARY, 0);
  if (file == nullptr) return false;
  DWORD written = 0;
  const bool wrote =
      InternetWriteFile(file, bytes.data(), bytes.size(), &written);
  // The handle is closed even when the write failed, and both results must hold.
  return InternetCloseHandle(file) && wrote;
}

// Whether a TCP connect to the loopback port succeeds.
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result is taken before the close; a refused connect, as after Stop, gives false.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

TEST(VsftpdServerTest, LogsInAndTransfersAFileBothWays) {
  VsftpdServer server;
  ASSERT_TRUE(server.Start());
  // 300000 bytes take at least five 65536-byte reads in Retrieve, so the download spans several
  // blocks.
  const std::string content = PatternBytes(300000);
  server.PutFile("in/a.bin", content);

  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = Login(session, server);
  ASSERT_NE(connection, nullptr) << GetLastError() << " " << server.Log();
  EXPECT_EQ(Retrieve(connection, u"/in/a.bin"), content);
  EXPECT_TRUE(Store(connection, u"/in/b.bin", content));
  InternetCloseHandle(connection);
  InternetCloseHandle(session);

  EXPECT_EQ(server.ReadFile("in/b.bin"), content);
  // The comparison is order-sensitive: ListFolder must give a.bin before b.bin.
  EXPECT_EQ(server.ListFolder("in"),
            (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST(VsftpdServerTest, ServersAtTheSameTimeHaveTheirOwnPortsAndRoots) {
  VsftpdServer first;
  VsftpdServer second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  EXPECT_NE(first.port(), second.port());
  EXPECT_NE(first.root(), second.root());
  first.PutFile("which", "first");
  second.PutFile("which", "second");

  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET a = Login(session, first);
  HINTERNET b = Login(session, second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Retrieve(a, u"/which"), "first");
  EXPECT_EQ(Retrieve(b, u"/which"), "second");
  InternetCloseHandle(a);
  InternetCloseHandle(b);
  InternetCloseHandle(session);
}

TEST(VsftpdServerTest, StopDropsSessionsAndStartServesTheSameRootAgain) {
  VsftpdServer server;
  ASSERT_TRUE(server.Start());
  server.PutFile("kept", "still here");
  const uint16_t port = server.port();

  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET before = Login(session, server);
  ASSERT_NE(before, nullptr);
  server.Stop();
  EXPECT_FALSE(server.running());
  // Once Stop returns, nothing listens on the old port.
  EXPECT_FALSE(Accepts(port));
  // The session that was logged in is gone with the server.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(before, u"/"));
  InternetCloseHandle(before);

  ASSERT_TRUE(server.Start());
  // Start reuses the port of the first Start, so the same address reaches the same root again.
  EXPECT_EQ(server.port(), port);
  HINTERNET after = Login(session, server);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Retrieve(after, u"/kept"), "still here");
  InternetCloseHandle(after);
  InternetCloseHandle(session);
}

TEST(VsftpdServerTest, DiskHelpersKeepRawByteNamesAndOwnership) {
  VsftpdServer server;
  const std::string cp949Name = "\xC7\xD1\xB1\xDB.txt";  // "한글" in CP949
  const std::string utf8Name = "\xED\x95\x9C\xEA\xB8\x80.txt";
  server.PutFile("d/" + cp949Name, "a");
  server.PutFile("d/" + utf8Name, "b");
  // The listing must give back both names byte for byte, with no conversion between encodings.
  EXPECT_EQ(server.ListFolder("d"),
            (std::vector<std::string>{cp949Name, utf8Name}));
  EXPECT_EQ(server.ReadFile("d/" + cp949Name), "a");
  EXPECT_TRUE(server.Exists("d/" + utf8Name));
  EXPECT_FALSE(server.Exists("d/missing"));

  // The FTP user owns what the fixture made, so it may change it.
  const passwd* user = getpwnam(kFtpTestUser);
  ASSERT_NE(user, nullptr);
  // The root (an empty relative path), the folder and a file inside it are each checked.
  for (const std::string& relative :
       {std::string(), std::string("d"), "d/" + cp949Name}) {
    struct stat st;
    ASSERT_EQ(stat(server.DiskPath(relative).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->pw_uid) << relative;
  }
}

}  // namespace
}  // namespace tessory::testing
