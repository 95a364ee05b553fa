/*
 * Checks the harness's FTP server fixture through the client calls the drive uses. Each kind in
 * kAllFtpServerKinds is started, logged into over loopback, and checked for file transfer both
 * ways, confinement at its root, event counting, and stop and restart on the same port and root.
 * Login, Retrieve, Store and Names wrap the client calls, and Accepts probes a port with a plain
 * socket. Two unparameterized tests check that servers running at once differ in port and root,
 * and that the disk helpers keep raw byte names and give ownership to the FTP test user.
 */
#include "testing/ftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/win32/error.h"
#include "platform/wininet/wininet.h"

namespace tessory::testing {
namespace {

// Connects to the harness's server with the client the drive uses.
HINTERNET Login(HINTERNET session, const FtpServer& server) {
  // Passive mode has the client connect to the server's data ports. The user and password are the
  // accepted pair that CountsWhatItLogs contrasts with "wrong".
  return InternetConnectW(session, u"127.0.0.1", server.port(), u"tessoryftp",
                          u"tessory-test-pw", INTERNET_SERVICE_FTP,
                          INTERNET_FLAG_PASSIVE, 0);
}

// Returns the whole file, read in 64 KiB blocks until a read fails or gives zero bytes. The "<open
// failed>" text makes an EXPECT_EQ against real content print the failure instead of an empty
// string.
std::string Retrieve(HINTERNET connection, const char16_t* path) {
  HINTERNET file =
      FtpOpenFileW(connection, path, GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0);
  if (file == nullptr) return "<open failed>";
  std::string bytes;
  char block[65536];
  DWORD got = 0;
  while (InternetReadFile(file, block, sizeof block, &got) && got > 0) {
    bytes.append(block, got);
  }
  InternetCloseHandle(file);
  return bytes;
}

// True only when the open, the single write call and the close all succeed. The close is evaluated
// first, so the handle is closed even after a failed write.
bool Store(HINTERNET connection, const char16_t* path,
           const std::string& bytes) {
  HINTERNET file = FtpOpenFileW(connection, path, GENERIC_WRITE,
                                FTP_TRANSFER_TYPE_BINARY, 0);
  if (file == nullptr) return false;
  DWORD written = 0;
  const bool wrote =
      InternetWriteFile(file, bytes.data(), bytes.size(), &written);
  return InternetCloseHandle(file) && wrote;
}

// The names the server lists in the connection's current folder, sorted.
std::vector<std::string> Names(HINTERNET connection) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data{};
  // A null handle gives an empty vector, so an empty folder and a failed listing look alike here.
  HINTERNET find = FtpFindFirstFileA(connection, "*", &data, 0, 0);
  if (find == nullptr) return names;
  do {
    names.push_back(data.cFileName);
  } while (InternetFindNextFileA(find, &data));
  InternetCloseHandle(find);
  // Sorted so that comparisons do not depend on the order the server lists in.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a TCP connect to the loopback port succeeds.
bool Accepts(uint16_t port) {
  // Uses a fresh socket per probe. The connect fails when nothing listens, which is how the tests
  // show that Stop closed the control port.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// What every kind offers the tests alike.
class EveryFtpServerTest : public ::testing::TestWithParam<FtpServerKind> {};

// Names each instance after its kind, so a failing case shows the server kind rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryFtpServerTest,
                         ::testing::ValuesIn(kAllFtpServerKinds),
                         [](const auto& info) {
                           return FtpServerKindName(info.param);
                         });

TEST_P(EveryFtpServerTest, LogsInConfinedAndTransfersAFileBothWays) {
  FtpServer server(GetParam());
  ASSERT_TRUE(server.Start());
  // 300000 bytes is about 4.6 of Retrieve's 65536-byte blocks, so its read loop runs several
  // times.
  const std::string content = PatternBytes(300000);
  server.PutFile("in/a.bin", content);
  // A dot-name at the root checks that the listing below includes hidden entries.
  server.PutFile(".hidden", "dot");

  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = Login(session, server);
  ASSERT_NE(connection, nullptr) << GetLastError() << " " << server.Log();
  EXPECT_EQ(Retrieve(connection, u"/in/a.bin"), content);
  EXPECT_TRUE(Store(connection, u"/in/b.bin", content));
  // The root folder is the top: ".." of it is itself.
  ASSERT_TRUE(FtpSetCurrentDirectoryW(connection, u"/.."));
  // Lists the root, not "in", because "/.." stayed at the top. The dot sorts before the letter,
  // and b.bin went into "in", not here.
  EXPECT_EQ(Names(connection), (std::vector<std::string>{".hidden", "in"}));
  InternetCloseHandle(connection);
  InternetCloseHandle(session);

  // Read from the server's disk, so the upload is proven by the files themselves rather than by
  // the client.
  EXPECT_EQ(server.ReadFile("in/b.bin"), content);
  EXPECT_EQ(server.ListFolder("in"),
            (std::vector<std::string>{"a.bin", "b.bin"}));
}

TEST_P(EveryFtpServerTest, CountsWhatItLogs) {
  FtpServer server(GetParam());
  ASSERT_TRUE(server.Start());
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // The wrong password must fail the connect and so produce one failed-login event.
  EXPECT_EQ(InternetConnectW(session, u"127.0.0.1", server.port(),
                             u"tessoryftp", u"wrong", INTERNET_SERVICE_FTP,
                             INTERNET_FLAG_PASSIVE, 0),
            nullptr);
  HINTERNET connection = Login(session, server);
  ASSERT_NE(connection, nullptr) << server.Log();
  EXPECT_TRUE(Store(connection, u"/one", "1"));
  EXPECT_TRUE(Store(connection, u"/two", "2"));
  InternetCloseHandle(connection);
  InternetCloseHandle(session);

  struct Case {
    FtpEvent event;
    int count;
  };
  for (const Case& c :
       {Case{FtpEvent::kLogin, 1}, Case{FtpEvent::kFailedLogin, 1},
        Case{FtpEvent::kUpload, 2}}) {
    // The event's number is shown with any failure of this case.
    SCOPED_TRACE(static_cast<int>(c.event));
    // The log is written by the session as it goes: wait for it, bounded.
    const int expected = server.Logs(c.event) ? c.count : -1;
    for (int i = 0; i < 100 && server.CountEvents(c.event) != expected; ++i) {
      usleep(20000);
    }
    EXPECT_EQ(server.CountEvents(c.event), expected);
  }
}

TEST_P(EveryFtpServerTest, StopDropsSessionsAndStartServesTheSameRootAgain) {
  FtpServer server(GetParam());
  ASSERT_TRUE(server.Start());
  server.PutFile("kept", "still here");
  // Kept to compare against the port after the restart.
  const uint16_t port = server.port();

  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET before = Login(session, server);
  ASSERT_NE(before, nullptr);
  server.Stop();
  EXPECT_FALSE(server.running());
  EXPECT_FALSE(Accepts(port));
  // The session that was logged in is gone with the server.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(before, u"/"));
  InternetCloseHandle(before);

  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_EQ(server.port(), port);
  HINTERNET after = Login(session, server);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(Retrieve(after, u"/kept"), "still here");
  InternetCloseHandle(after);
  InternetCloseHandle(session);
}

// Two different kinds run at once. Each must read back only its own "which" file.
TEST(FtpServerTest, ServersAtTheSameTimeHaveTheirOwnPortsAndRoots) {
  FtpServer first(FtpServerKind::kVsftpd);
  FtpServer second(FtpServerKind::kPureFtpd);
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

TEST(FtpServerTest, DiskHelpersKeepRawByteNamesAndOwnership) {
  // Never started: the disk helpers work on the root without a running server.
  FtpServer server;
  const std::string cp949Name = "\xC7\xD1\xB1\xDB.txt";  // "한글" in CP949
  const std::string utf8Name = "\xED\x95\x9C\xEA\xB8\x80.txt";
  server.PutFile("d/" + cp949Name, "a");
  server.PutFile("d/" + utf8Name, "b");
  // The two names are different raw byte strings. The expected order is byte order, with 0xC7
  // before 0xED.
  EXPECT_EQ(server.ListFolder("d"),
            (std::vector<std::string>{cp949Name, utf8Name}));
  EXPECT_EQ(server.ReadFile("d/" + cp949Name), "a");
  EXPECT_TRUE(server.Exists("d/" + utf8Name));
  EXPECT_FALSE(server.Exists("d/missing"));

  // The FTP user owns what the fixture made, so it may change it.
  const passwd* user = getpwnam(kFtpTestUser);
  ASSERT_NE(user, nullptr);
  // The empty relative path is the root itself, then a folder and a file the fixture made.
  for (const std::string& relative :
       {std::string(), std::string("d"), "d/" + cp949Name}) {
    struct stat st;
    ASSERT_EQ(stat(server.DiskPath(relative).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->pw_uid) << relative;
  }
}

}  // namespace
}  // namespace tessory::testing
