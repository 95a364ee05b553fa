// Trust on first use, pinning, and the refusals of a login's security, with
// the login check of a connect against real TLS servers on loopback.
#include "connect/nas_security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "connect/connect_error.h"
#include "connect/ftp_login_check.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "platform/wininet/ftp_tls.h"
#include "testing/ftp_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

using testing::FtpEvent;
using testing::FtpServer;
using testing::FtpServerOptions;
using testing::FtpTls;

// A connect's login data for a server on loopback, and a known-NAS store of
// the test's own.
class NasSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConnectSecurity(ftp::Security{ftp::TlsMode::kAuto, Store()});
  }
  void TearDown() override { SetConnectSecurity(ftp::Security{}); }

  std::string Store() const { return dir_.Sub("known_nas"); }

  static void FillLogin(uint16_t port) {
    MountSession& session = Session();
    session.ftpServerName = u"127.0.0.1";
    session.ftpPort = port;
    session.ftpUser = Utf8ToUtf16(testing::kFtpTestUser);
    session.ftpPassword = Utf8ToUtf16(testing::kFtpTestPassword);
    session.ftpConnectFlags = kPassiveFtp;
  }

  // The login check with a question that answers `answer` and counts how
  // often it was asked.
  int Check(bool answer, ftp::Refusal* refusal) {
    return CheckFtpLoginTrusting(
        [this, answer](const ftp::Refusal& asked) {
          ++questions_;
          lastAsked_ = asked;
          return answer;
        },
        kLoginCheckTimeoutMs, refusal);
  }

  FtpServerOptions SelfSigned(const std::string& stem) {
    FtpServerOptions options;
    options.tls = FtpTls::kExplicit;
    options.certificate = testing::MakeServerCertificate(
        dir_.path(), stem, {"nas.example"}, /*signedByTestCa=*/false);
    return options;
  }

  testing::TempDir dir_{"nas-security"};
  int questions_ = 0;
  ftp::Refusal lastAsked_;
};

TEST_F(NasSecurityTest, ANewCertificateIsAskedAboutOnceThenPinned) {
  FtpServer server(SelfSigned("nas"));
  ASSERT_TRUE(server.Start());
  FillLogin(server.port());
  const std::string nas = "127.0.0.1:" + std::to_string(server.port());

  // Refused without consent: nothing remembered, no login tried.
  ftp::Refusal refusal;
  EXPECT_EQ(Check(false, &refusal), kCertificateNotAccepted);
  EXPECT_EQ(questions_, 1);
  EXPECT_EQ(lastAsked_.nas, nas);
  EXPECT_EQ(lastAsked_.fingerprint.size(), 64u);
  ftp::KnownNas known;
  EXPECT_FALSE(ftp::FindKnownNas(Store(), nas, &known));
  EXPECT_EQ(server.CountEvents(FtpEvent::kLogin), 0);
  EXPECT_EQ(server.CountEvents(FtpEvent::kFailedLogin), 0);
  const std::u16string message =
      SecurityRefusalMessage(refusal, u"--accept-new-certificate");
  EXPECT_NE(
      message.find(Utf8ToUtf16(ftp::GroupedFingerprint(refusal.fingerprint))),
      std::u16string::npos);
  EXPECT_NE(message.find(u"--accept-new-certificate"), std::u16string::npos);

  // Accepted: pinned, and the login goes through.
  EXPECT_EQ(Check(true, &refusal), kConnectOk);
  EXPECT_EQ(questions_, 2);
  ASSERT_TRUE(ftp::FindKnownNas(Store(), nas, &known));
  EXPECT_EQ(known.how, "pin");
  EXPECT_EQ(known.fingerprint, lastAsked_.fingerprint);
  EXPECT_EQ(server.CountEvents(FtpEvent::kLogin), 1);

  // The same NAS again: no question.
  EXPECT_EQ(Check(false, &refusal), kConnectOk);
  EXPECT_EQ(questions_, 2);

  // The store: one line, mode 0600.
  std::ifstream in(Store());
  std::string line, more;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, nas + " pin " + known.fingerprint);
  EXPECT_FALSE(std::getline(in, more));
  struct stat st {};
  ASSERT_EQ(stat(Store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NasSecurityTest, AChangedCertificateIsRefusedUntilTheNasIsForgotten) {
  FtpServerOptions options = SelfSigned("nas");
  FtpServer server(options);
  ASSERT_TRUE(server.Start());
  FillLogin(server.port());
  const std::string nas = "127.0.0.1:" + std::to_string(server.port());
  ftp::Refusal refusal;
  ASSERT_EQ(Check(true, &refusal), kConnectOk);
  const std::string first = lastAsked_.fingerprint;

  // The NAS comes back on the same port with another key.
  server.Stop();
  testing::MakeServerCertificate(dir_.path(), "nas", {"nas.example"}, false);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(Check(true, &refusal), kCertificateChanged);
  EXPECT_EQ(questions_, 1) << "a changed certificate is never asked about";
  EXPECT_EQ(refusal.accepted, first);
  EXPECT_NE(refusal.fingerprint, first);
  EXPECT_EQ(server.CountEvents(FtpEvent::kLogin), 1);  // the first one only
  const std::u16string message = SecurityRefusalMessage(refusal, u"");
  for (const std::string& fingerprint : {first, refusal.fingerprint}) {
    EXPECT_NE(message.find(Utf8ToUtf16(ftp::GroupedFingerprint(fingerprint))),
              std::u16string::npos);
  }
  EXPECT_NE(message.find(Utf8ToUtf16("tessory-cli forget " + nas)),
            std::u16string::npos);

  // Forgotten: a first login again, asked about and accepted.
  bool found = false;
  ASSERT_EQ(ftp::ForgetKnownNas(Store(), nas, &found), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(Check(true, &refusal), kConnectOk);
  EXPECT_EQ(questions_, 2);
  ftp::KnownNas known;
  ASSERT_TRUE(ftp::FindKnownNas(Store(), nas, &known));
  EXPECT_EQ(known.fingerprint, lastAsked_.fingerprint);
  EXPECT_NE(known.fingerprint, first);
}

TEST_F(NasSecurityTest, ANasThatSpokeTlsIsRefusedWithoutIt) {
  FtpServerOptions options;
  options.tls = FtpTls::kOff;
  FtpServer server(options);
  ASSERT_TRUE(server.Start());
  FillLogin(server.port());
  const std::string nas = "127.0.0.1:" + std::to_string(server.port());
  ftp::Refusal refusal;
  // Before it spoke TLS, auto logs in in clear; require refuses.
  EXPECT_EQ(Check(false, &refusal), kConnectOk);
  SetConnectSecurity(ftp::Security{ftp::TlsMode::kRequire, Store()});
  EXPECT_EQ(Check(false, &refusal), kTlsMissing);
  EXPECT_EQ(refusal.kind, ftp::RefusalKind::kTlsNotOffered);

  // The store remembers this host and port as a NAS that spoke TLS: in
  // auto and off alike it is refused, before the user name goes out.
  ASSERT_EQ(ftp::RememberKnownNas(
                Store(), ftp::KnownNas{nas, "pin", std::string(64, 'a')}),
            0u);
  const int loginsBefore = server.CountEvents(FtpEvent::kLogin);
  for (ftp::TlsMode mode : {ftp::TlsMode::kAuto, ftp::TlsMode::kOff}) {
    SetConnectSecurity(ftp::Security{mode, Store()});
    EXPECT_EQ(Check(true, &refusal), kTlsMissing);
    EXPECT_EQ(refusal.kind, ftp::RefusalKind::kDowngrade);
    const std::u16string message = SecurityRefusalMessage(refusal, u"");
    EXPECT_NE(message.find(Utf8ToUtf16("tessory-cli forget " + nas)),
              std::u16string::npos);
  }
  EXPECT_EQ(server.CountEvents(FtpEvent::kLogin), loginsBefore);
  EXPECT_EQ(server.CountEvents(FtpEvent::kFailedLogin), 0);
  EXPECT_EQ(questions_, 0);
}

TEST_F(NasSecurityTest, ACertificateTheAuthoritiesVouchForNeedsNoQuestion) {
  testing::ScopedEnv authority("SSL_CERT_FILE",
                               testing::TestCertificateAuthority().certificate);
  FtpServerOptions options;
  options.tls = FtpTls::kExplicit;  // the tests' authority signed its one
  FtpServer server(options);
  ASSERT_TRUE(server.Start());
  FillLogin(server.port());
  ftp::Refusal refusal;
  EXPECT_EQ(Check(false, &refusal), kConnectOk);
  EXPECT_EQ(questions_, 0);
  // Remembered as a NAS that speaks TLS.
  ftp::KnownNas known;
  ASSERT_TRUE(ftp::FindKnownNas(
      Store(), "127.0.0.1:" + std::to_string(server.port()), &known));
  EXPECT_EQ(known.how, "ca");

  // The same certificate under a name it does not carry is not vouched for.
  Session().ftpServerName = u"nas1.qt.localhost";
  EXPECT_EQ(Check(false, &refusal), kCertificateNotAccepted);
  EXPECT_EQ(questions_, 1);
}

}  // namespace
}  // namespace tessory
