// The passive port asked ahead of the next transfer, on each kind of server
// NAS boxes ship, with and without TLS: the same results as asking in turn
// without the round trip, a stale port that still gives a working transfer,
// and an owed reply that never answers a later command.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/wininet/ftp_connection.h"
#include "platform/wininet/ftp_handles.h"
#include "platform/wininet/ftp_limits.h"
#include "platform/wininet/ftp_test_support.h"
#include "testing/ftp_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/trickle_peer.h"

namespace tessory::ftp {
namespace {

using tessory::testing::FtpServer;
using tessory::testing::FtpServerKind;
using tessory::testing::FtpServerOptions;
using tessory::testing::FtpTls;
using tessory::testing::PatternBytes;

struct AheadCase {
  FtpServerKind kind;
  bool tls;
};

void PrintTo(const AheadCase& c, std::ostream* out) {
  *out << tessory::testing::FtpServerKindName(c.kind)
       << (c.tls ? "_tls" : "_plain");
}

std::vector<AheadCase> AllCases() {
  std::vector<AheadCase> cases;
  for (FtpServerKind kind : tessory::testing::kAllFtpServerKinds) {
    cases.push_back({kind, false});
    cases.push_back({kind, true});
  }
  return cases;
}

// A port on loopback that nothing listens on.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

class PassiveAheadTest : public ::testing::TestWithParam<AheadCase> {
 protected:
  PassiveAheadTest()
      : authority_("SSL_CERT_FILE",
                   tessory::testing::TestCertificateAuthority().certificate),
        server_([] {
          FtpServerOptions options;
          options.kind = GetParam().kind;
          options.tls = GetParam().tls ? FtpTls::kExplicit : FtpTls::kOff;
          return options;
        }()) {}

  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    session_ =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session_, nullptr);
    if (GetParam().tls) {
      security_.mode = TlsMode::kRequire;
      security_.knownNasFile = store_.Sub("known_nas");
      FtpSetSessionSecurity(session_, security_);
    }
  }
  void TearDown() override {
    SetTimeLimitsForTesting(TimeLimits{});
    InternetCloseHandle(session_);
  }

  HINTERNET Connect() {
    return InternetConnectW(session_, u"127.0.0.1", server_.port(),
                            u"tessoryftp", u"tessory-test-pw",
                            INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  }
  static std::shared_ptr<Connection> Of(const ScopedInternet& connection) {
    return LookupHandleOf<Connection>(connection.get());
  }

  // The names of the folder's listing, in the server's order.
  static std::vector<std::u16string> List(HINTERNET connection,
                                          const char16_t* folder, bool* ok) {
    std::vector<std::u16string> names;
    *ok = FtpSetCurrentDirectoryW(connection, folder);
    if (!*ok) return names;
    WIN32_FIND_DATAW data;
    HINTERNET find = FtpFindFirstFileW(connection, u"*", &data, 0x84000000, 0);
    if (find == nullptr) {
      *ok = GetLastError() == ERROR_NO_MORE_FILES;
      return names;
    }
    do {
      names.push_back(data.cFileName);
    } while (InternetFindNextFileW(find, &data));
    *ok = GetLastError() == ERROR_NO_MORE_FILES;
    InternetCloseHandle(find);
    return names;
  }

  static std::string Read(HINTERNET connection, const char16_t* path,
                          bool* ok) {
    ScopedInternet file(
        FtpOpenFileW(connection, path, GENERIC_READ, kOpenFlags, 0));
    *ok = static_cast<bool>(file);
    if (!file) return {};
    return ReadToEnd(file.get(), ok);
  }

  tessory::testing::ScopedEnv authority_;
  tessory::testing::TempDir store_;
  Security security_;
  FtpServer server_;
  HINTERNET session_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Kinds, PassiveAheadTest,
                         ::testing::ValuesIn(AllCases()), [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// Uploads with their times, listings one after another and reads, the way
// the drive runs them: with the port asked ahead, none of them waits for a
// passive reply, and every result is what asking in turn gives.
TEST_P(PassiveAheadTest, TransfersGiveTheSameResultsWithoutWaitingForAPort) {
  server_.PutFolder("d");
  struct Outcome {
    std::vector<std::string> results;
    int waited = 0;
  };
  auto run = [&](bool ahead, const std::string& tag) {
    Outcome outcome;
    ScopedInternet connection(Connect());
    EXPECT_TRUE(connection) << GetLastError() << " " << server_.Log();
    if (!connection) return outcome;
    Of(connection)->SetPassiveAhead(ahead);
    const int before = Of(connection)->PassiveCommandsWaitedForTesting();
    auto note = [&](bool ok, const std::string& what) {
      outcome.results.push_back(what + (ok ? "" : " failed"));
    };
    FILETIME time{};
    const uint64_t ticks = (uint64_t{1700000000} + 11644473600ull) * 10000000;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    for (int i = 0; i < 3; ++i) {
      const std::string name = "/d/" + tag + std::to_string(i);
      const std::u16string path(name.begin(), name.end());
      note(Upload(connection.get(), path.c_str(), PatternBytes(5000 + i, i)),
           "store");
      // A time set right after the store: its reply follows the owed one.
      note(FtpSetFileTimeW(connection.get(), path.c_str(), &time), "time");
      FILETIME got{};
      note(FtpGetFileTimeW(connection.get(), path.c_str(), &got) &&
               got.dwLowDateTime == time.dwLowDateTime,
           "time read");
    }
    for (int i = 0; i < 3; ++i) {
      bool ok = false;
      std::string names;
      for (const std::u16string& n : List(connection.get(), u"/d", &ok)) {
        names += std::string(n.begin(), n.end()) + ",";
      }
      // The other run's files are there too for the second run: only this
      // run's own count.
      note(ok, "list " +
                   std::to_string(names.find(tag + "2") != std::string::npos));
    }
    for (int i = 0; i < 3; ++i) {
      const std::string name = "/d/" + tag + std::to_string(i);
      const std::u16string path(name.begin(), name.end());
      bool ok = false;
      const std::string got = Read(connection.get(), path.c_str(), &ok);
      note(ok && got == PatternBytes(5000 + i, i), "read");
    }
    // Refusals stay refusals, successes successes.
    note(!FtpSetCurrentDirectoryW(connection.get(), u"/missing"), "cwd");
    bool ok = false;
    Read(connection.get(), u"/missing", &ok);
    note(!ok, "missing read");
    const std::u16string made =
        u"/made-" + std::u16string(tag.begin(), tag.end());
    note(FtpCreateDirectoryW(connection.get(), made.c_str()), "mkd");
    outcome.waited = Of(connection)->PassiveCommandsWaitedForTesting() - before;
    return outcome;
  };
  const Outcome inTurn = run(false, "t");
  const Outcome ahead = run(true, "a");
  EXPECT_EQ(ahead.results, inTurn.results);
  // Three stores, three listings, three reads and the refused read.
  EXPECT_EQ(inTurn.waited, 10);
  EXPECT_EQ(ahead.waited, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(server_.ReadFile("d/a" + std::to_string(i)) ==
                PatternBytes(5000 + i, i));
  }
}

// A port asked ahead that the server no longer listens on, or that is too
// old to trust, still gives a working transfer: a new port is asked.
TEST_P(PassiveAheadTest, AStalePortStillGivesAWorkingTransfer) {
  server_.PutFile("f", "content of f");
  struct Case {
    const char* what;
    std::function<void(HINTERNET)> between;
    int waited;  // passive replies the read waits for
  };
  const std::string port = [] {
    const uint16_t p = ClosedPort();
    return "PORT 127,0,0,1," + std::to_string(p >> 8) + "," +
           std::to_string(p & 0xff);
  }();
  const Case cases[] = {
      {"nothing between", [](HINTERNET) {}, 0},
      {"idle past the bound",
       [](HINTERNET) {
         TimeLimits limits;
         limits.passiveAheadMs = 100;
         SetTimeLimitsForTesting(limits);
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
       },
       1},
      {"EPSV by hand",
       [](HINTERNET c) {
         EXPECT_TRUE(FtpCommandW(c, FALSE, FTP_TRANSFER_TYPE_BINARY, u"EPSV", 0,
                                 nullptr));
       },
       1},
      {"ABOR by hand",
       [](HINTERNET c) {
         FtpCommandW(c, FALSE, FTP_TRANSFER_TYPE_BINARY, u"ABOR", 0, nullptr);
       },
       1},
      // The client does not see this one: the server drops its listener,
      // the connect to it fails, the server refuses the retrieve.
      {"the listener dropped unseen",
       [&](HINTERNET c) {
         LookupHandleOf<Connection>(c)->RawBesideAheadForTesting(port);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedInternet connection(Connect());
    ASSERT_TRUE(connection) << GetLastError();
    bool ok = false;
    List(connection.get(), u"/", &ok);  // leaves a port asked
    ASSERT_TRUE(ok);
    c.between(connection.get());
    const int before = Of(connection)->PassiveCommandsWaitedForTesting();
    EXPECT_EQ(Read(connection.get(), u"/f", &ok), "content of f");
    EXPECT_TRUE(ok) << GetLastError();
    EXPECT_EQ(Of(connection)->PassiveCommandsWaitedForTesting() - before,
              c.waited);
    // And the connection is in step for the next.
    EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/missing"));
    EXPECT_EQ(Read(connection.get(), u"/f", &ok), "content of f");
    SetTimeLimitsForTesting(TimeLimits{});
  }
}

// With a reply owed: the pool's idle check, a read ended early (the abort),
// and a server that ends the session.
TEST_P(PassiveAheadTest, AnOwedReplyNeverAnswersALaterCommand) {
  const std::string big = PatternBytes(4 << 20, 5);
  server_.PutFile("big", big);
  ScopedInternet connection(Connect());
  ASSERT_TRUE(connection) << GetLastError();
  // Right after the login, and again once the reply has come.
  EXPECT_TRUE(FtpConnectionReady(connection.get()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(FtpConnectionReady(connection.get()));
  // The owed 229 must not pass for the refused folder's answer.
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/missing"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);

  // A read ended after one block: the abort keeps the connection in step.
  {
    ScopedInternet file(
        FtpOpenFileW(connection.get(), u"/big", GENERIC_READ, kOpenFlags, 0));
    ASSERT_TRUE(file) << GetLastError();
    std::string block(kBlock, '\0');
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(file.get(), block.data(), kBlock, &got));
    EXPECT_TRUE(block == big.substr(0, kBlock));
  }
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/missing"));
  EXPECT_TRUE(FtpCreateDirectoryW(connection.get(), u"/made"))
      << GetLastError();
  EXPECT_TRUE(server_.Exists("made"));
  bool ok = false;
  EXPECT_TRUE(Read(connection.get(), u"/big", &ok) == big);
  EXPECT_TRUE(ok);

  // The session ends with a port asked: the connection is broken, and says
  // so at once.
  List(connection.get(), u"/", &ok);
  ASSERT_TRUE(ok);
  server_.Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FtpConnectionReady(connection.get()));
  EXPECT_FALSE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
  EXPECT_EQ(GetLastError(), ERROR_FTP_DROPPED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A server that answers the port asked ahead with something no passive
// reply is: the listing still comes (the port is asked in turn), and no
// connection to that server asks ahead again.
TEST(PassiveAheadOddServerTest, AnOddAnswerTurnsAskingAheadOffForTheServer) {
  testing::TricklingPeer peer({.verb = "NONE",
                               .busyVerb = "EPSV",
                               .busyTimes = 1,
                               .busyReply = "200 Fine"});
  HINTERNET session =
      InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ScopedInternet connection(
        InternetConnectW(session, u"127.0.0.1", peer.port(), u"u", u"p",
                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    ASSERT_TRUE(connection) << GetLastError();
    auto c = LookupHandleOf<Connection>(connection.get());
    for (int i = 0; i < 2; ++i) {
      WIN32_FIND_DATAW data;
      // The peer's listing is empty.
      EXPECT_EQ(FtpFindFirstFileW(connection.get(), u"*", &data, 0, 0),
                nullptr);
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    }
    // Only the login's question went out ahead, on the first connection.
    EXPECT_EQ(c->PassiveCommandsWaitedForTesting(), 2);
    EXPECT_EQ(c->PassiveCommandsSentForTesting(), round == 0 ? 3 : 2);
  }
  EXPECT_EQ(peer.busyAnswered(), 1);
  InternetCloseHandle(session);
}

}  // namespace
}  // namespace tessory::ftp
