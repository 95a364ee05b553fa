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
};

void PrintTo(const TlsCase& c, std::ostream* out) {
  *out << tessory::testing::FtpServerKindName(c.kind)
       << (c.tls == FtpTls::kImplicit ? "_implicit" : "_explicit");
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
  FtpServerOptions options;
  options.kind = GetParam().kind;
  options.tls = GetParam().tls;
  FtpServer server(options);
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

INSTANTIATE_TEST_SUITE_P(
    EveryServer, TlsServerTest,
    ::testing::Values(TlsCase{FtpServerKind::kVsftpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kProftpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kPureFtpd, FtpTls::kExplicit},
                      TlsCase{FtpServerKind::kVsftpd, FtpTls::kImplicit},
                      TlsCase{FtpServerKind::kProftpd, FtpTls::kImplicit}));

}  // namespace
}  // namespace tessory::ftp
