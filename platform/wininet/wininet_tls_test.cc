// The FTP client over TLS against the three real servers: explicit and
// implicit TLS, listings, reads and writes on data connections that resume
// their control connection's session, and the refusals of the login.
#include <string>

#include "platform/win32/error.h"
#include "platform/wininet/ftp_test_support.h"
#include "platform/wininet/wininet.h"
#include "testing/ftp_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tessory::ftp {
namespace {

using tessory::testing::CertificateFiles;
using tessory::testing::FtpServer;
using tessory::testing::FtpServerKind;
using tessory::testing::FtpServerOptions;
using tessory::testing::FtpTls;
using tessory::testing::ScopedEnv;
using tessory::testing::TempDir;

struct TlsCase {
  FtpServerKind kind;
  FtpTls tls;
  // TLS 1.3 alone: the session tickets come after the handshake.
  bool tls13Only = false;
};

void PrintTo(const TlsCase& c, std::ostream* out) {
  *out << tessory::testing::FtpServerKindName(c.kind)
       << (c.tls == FtpTls::kImplicit ? "_implicit" : "_explicit")
       << (c.tls13Only ? "_tls13" : "");
}

FtpServerOptions OptionsOf(const TlsCase& c) {
  FtpServerOptions options;
  options.kind = c.kind;
  options.tls = c.tls;
  options.tls13Only = c.tls13Only;
  return options;
}

// A session whose certificates are judged against the tests' authority as
// the system's, with a known-NAS store of the test's own.
class TlsClient {
 public:
  explicit TlsClient(TlsMode mode = TlsMode::kAuto)
      : authority_("SSL_CERT_FILE",
                   tessory::testing::TestCertificateAuthority().certificate) {
    session_ =
        InternetOpenW(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    security_.mode = mode;
    security_.knownNasFile = store_.Sub("known_nas");
    FtpSetSessionSecurity(session_, security_);
  }
  ~TlsClient() { InternetCloseHandle(session_); }

  HINTERNET Connect(uint16_t port, const char16_t* host = u"127.0.0.1") {
    return InternetConnectW(session_, host, port, u"tessoryftp",
                            u"tessory-test-pw", INTERNET_SERVICE_FTP,
                            INTERNET_FLAG_PASSIVE, 0);
  }
  Refusal refusal() const { return FtpGetSessionRefusal(session_); }
  const Security& security() const { return security_; }

 private:
  ScopedEnv authority_;
  TempDir store_;
  Security security_;
  HINTERNET session_ = nullptr;
};

class TlsServerTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsServerTest, ListsReadsAndWritesOverTls) {
  FtpServer server(OptionsOf(GetParam()));
  ASSERT_TRUE(server.Start());
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  server.PutFile("big.bin", big);

  TlsClient client(GetParam().tls == FtpTls::kImplicit ? TlsMode::kImplicit
                                                       : TlsMode::kRequire);
  HINTERNET c = client.Connect(server.port());
  ASSERT_NE(c, nullptr) << GetLastError() << "\n" << server.Log();

  WIN32_FIND_DATAW found;
  HINTERNET listing = FtpFindFirstFileW(c, u"*", &found, 0, 0);
  ASSERT_NE(listing, nullptr) << GetLastError();
  EXPECT_EQ(std::u16string(found.cFileName), u"big.bin");
  InternetCloseHandle(listing);

  HINTERNET file = FtpOpenFileW(c, u"/big.bin", GENERIC_READ, kOpenFlags, 0);
  ASSERT_NE(file, nullptr) << GetLastError();
  bool ok = false;
  const std::string read = ReadToEnd(file, &ok);
  EXPECT_TRUE(ok) << GetLastError() << "\n" << server.Log();
  EXPECT_EQ(read.size(), big.size());
  EXPECT_TRUE(read == big);
  InternetCloseHandle(file);

  // Several uploads in a row, small and large: each data connection resumes
  // the control connection's newest session and ends with close_notify.
  for (const std::string& bytes : {std::string("x"), big, std::string()}) {
    ASSERT_TRUE(Upload(c, u"/up.bin", bytes)) << GetLastError() << "\n"
                                              << server.Log();
    EXPECT_TRUE(server.ReadFile("up.bin") == bytes) << bytes.size();
  }
  InternetCloseHandle(c);
}

// Pooled connections side by side: each data connection must resume its own
// control connection's session (servers refuse another's), however the
// transfers of the two interleave.
TEST_P(TlsServerTest, ConnectionsSideBySideEachResumeTheirOwnSession) {
  FtpServer server(OptionsOf(GetParam()));
  ASSERT_TRUE(server.Start());
  TlsClient client(GetParam().tls == FtpTls::kImplicit ? TlsMode::kImplicit
                                                       : TlsMode::kRequire);
  HINTERNET first = client.Connect(server.port());
  HINTERNET second = client.Connect(server.port());
  ASSERT_NE(first, nullptr) << GetLastError();
  ASSERT_NE(second, nullptr) << GetLastError();
  for (int round = 0; round < 3; ++round) {
    for (HINTERNET c : {first, second, second, first}) {
      const std::string bytes(1000 + 70000 * round,
                              static_cast<char>('a' + round));
      ASSERT_TRUE(Upload(c, u"/side.bin", bytes)) << GetLastError();
      HINTERNET file =
          FtpOpenFileW(c, u"/side.bin", GENERIC_READ, kOpenFlags, 0);
      ASSERT_NE(file, nullptr) << GetLastError();
      bool ok = false;
      EXPECT_TRUE(ReadToEnd(file, &ok) == bytes);
      EXPECT_TRUE(ok);
      InternetCloseHandle(file);
    }
  }
  InternetCloseHandle(first);
  InternetCloseHandle(second);
}

// Writes to a server that has gone fail as failed writes: no SIGPIPE ends
// the process (tessory-cli would take one for a request to stop).
TEST(TlsLinkTest, AServerGoneMidUploadFailsTheUploadNotTheProcess) {
  FtpServerOptions options;
  options.tls = FtpTls::kExplicit;
  FtpServer server(options);
  ASSERT_TRUE(server.Start());
  TlsClient client(TlsMode::kRequire);
  HINTERNET c = client.Connect(server.port());
  ASSERT_NE(c, nullptr) << GetLastError();
  HINTERNET file = FtpOpenFileW(c, u"/gone.bin", GENERIC_WRITE, kOpenFlags, 0);
  ASSERT_NE(file, nullptr) << GetLastError();
  const std::string block(kBlock, 'g');
  DWORD written = 0;
  ASSERT_TRUE(InternetWriteFile(file, block.data(), kBlock, &written));
  server.Stop();
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    failed = !InternetWriteFile(file, block.data(), kBlock, &written);
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(InternetCloseHandle(file));
  InternetCloseHandle(c);
}

INSTANTIATE_TEST_SUITE_P(
    EveryServer, TlsServerTest,
    ::testing::Values(TlsCase{FtpServerKind::kVsftpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kProftpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kPureFtpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kVsftpd, FtpTls::kImplicit},
                      TlsCase{FtpServerKind::kProftpd, FtpTls::kImplicit},
                      TlsCase{FtpServerKind::kProftpd, FtpTls::kExplicit,
                              /*tls13Only=*/true}));

}  // namespace
}  // namespace tessory::ftp
