// A real FTP server for one test: vsftpd, ProFTPD or Pure-FTPd (the servers
// NAS boxes ship) in the foreground on a free loopback port, with a
// throwaway configuration and a root folder of the test's own.
//
// vsftpd is the installed one; ProFTPD and Pure-FTPd run from the folder
// that scripts/ftp_test_servers.sh unpacks them into. Every kind logs in the
// local account that scripts/ftp_test_account.sh makes (the set-up runs
// both as root) with the same password, keeps the user inside the root
// folder (FTP paths start there: "/a.txt" is root() + "/a.txt"), and shows
// dot-files as it does by default. The server's ports (control, and a
// passive range beside it) come from a slot that a lock file under /tmp
// reserves for this object's lifetime, so servers of tests that run at the
// same time never share a port.
//
// Needs root (the servers, chown). Not thread-safe: one test thread drives
// it. The server is ended when the thread that started it ends (so that a
// test process killed at a time-out leaves no server behind): start it from
// the test's own thread, not from a short-lived helper thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace tessory::testing {

inline constexpr char kFtpTestUser[] = "tessoryftp";
inline constexpr char kFtpTestPassword[] = "tessory-test-pw";
inline constexpr char kFtpTestHost[] = "127.0.0.1";

enum class FtpServerKind { kVsftpd, kProftpd, kPureFtpd };

// Every kind, for tests that run on each.
inline constexpr FtpServerKind kAllFtpServerKinds[] = {
    FtpServerKind::kVsftpd, FtpServerKind::kProftpd, FtpServerKind::kPureFtpd};

// "vsftpd", "proftpd", "pureftpd": letters only, fit for a test's name.
const char* FtpServerKindName(FtpServerKind kind);
// Test output names the kind by FtpServerKindName.
inline void PrintTo(FtpServerKind kind, std::ostream* out) {
  *out << FtpServerKindName(kind);
}
// The kind named so (FtpServerKindName, or "pure-ftpd"); false when none is.
bool FtpServerKindFromName(const std::string& name, FtpServerKind* kind);

// TLS on the server. kFromEnvironment: kExplicit when the environment has
// TESSORY_TEST_FTP_TLS=explicit (the harness then also points SSL_CERT_FILE
// at the tests' certificate authority, so that every client in the process
// trusts the server: any test runs over TLS unchanged), else kOff.
enum class FtpTls {
  kFromEnvironment,
  kOff,
  // AUTH TLS, with logins and data connections refused without TLS; vsftpd
  // and ProFTPD also refuse a data connection that does not resume its
  // control connection's session.
  kExplicit,
  // TLS from the first byte (vsftpd and ProFTPD only).
  kImplicit,
};

// What the server's own log tells of its sessions.
enum class FtpEvent { kLogin, kFailedLogin, kUpload };

struct FtpServerOptions {
  // Lines added after the harness's own configuration, in the kind's own
  // form: vsftpd "key=value" lines (it takes the last value of a key, so
  // these override), ProFTPD directives, Pure-FTPd command-line arguments.
  std::vector<std::string> extraConfig;
  // When non-zero, the server cannot write a file beyond this many bytes: an
  // upload past it ends with the server's refusal at its end.
  uint64_t maxFileBytes = 0;
  FtpServerKind kind = FtpServerKind::kVsftpd;
  // When non-zero, the passive ports instead of the slot's few: programs
  // that hold many data connections at once (the benchmarks' mounts) want
  // more than a slot has. The caller keeps them free.
  uint16_t passiveFirst = 0;
  uint16_t passiveLast = 0;
  // When non-zero, the root folder is a file system of its own of this many
  // bytes (a tmpfs mounted by the harness, which needs root): a disk that
  // fills. Uploads that do not fit end with the server's refusal.
  uint64_t diskBytes = 0;
  FtpTls tls = FtpTls::kFromEnvironment;
  // The certificate the server shows under TLS; empty: the tests' shared one
  // (SharedServerCertificate, for 127.0.0.1 and localhost).
  CertificateFiles certificate{};
  // Only TLS 1.3, whose session tickets come after the handshake (ProFTPD;
  // the others speak TLS 1.3 to this client anyway).
  bool tls13Only = false;
};

class FtpServer final {
 public:
  explicit FtpServer(FtpServerOptions options = {});
  explicit FtpServer(FtpServerKind kind)
      : FtpServer(FtpServerOptions{{}, 0, kind}) {}
  ~FtpServer();  // stops the server and removes its folders
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  FtpServerKind kind() const { return options_.kind; }
  // The TLS the server speaks (kFromEnvironment resolved).
  FtpTls tls() const;

  // Starts the server and waits until it accepts connections. After Stop,
  // starts it again on the same port with the same root folder.
  ::testing::AssertionResult Start();
  // Ends the server and every session it runs: open connections drop.
  void Stop();
  bool running() const { return pid_ > 0; }
  // Freezes the server and its sessions: connections stay open and nothing
  // more is read or sent on them, as with a NAS that hangs. Resume thaws it.
  void Pause();
  void Resume();

  uint16_t port() const { return port_; }
  // The folder on disk that is "/" on the FTP side.
  const std::string& root() const { return root_; }
  // root() + "/" + relative.
  std::string DiskPath(const std::string& relative) const;
  // What the server wrote to its standard error and its own log (its
  // reasons when it fails).
  std::string Log() const;

  // Whether this kind of server logs `event`: Pure-FTPd tells of logins
  // only to the system log, which the harness does not read.
  bool Logs(FtpEvent event) const;
  // How many times `event` happened since the server was made, as the
  // server logged it; -1 when it does not log it (Logs).
  int CountEvents(FtpEvent event) const;
  // The file the server writes those events to.
  std::string EventLogPath() const { return base_.Sub("events.log"); }

  // The server's disk, for test fixtures. `relative` is a "/"-separated path
  // under the root whose bytes are used as they are, so names can be made in
  // any encoding (CP949 or UTF-8 bytes). Everything made belongs to the FTP
  // user. Failures throw std::runtime_error.
  void PutFile(const std::string& relative, const std::string& bytes) const;
  void PutFolder(const std::string& relative) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The names in a folder, sorted, as bytes.
  std::vector<std::string> ListFolder(const std::string& relative) const;
  // The FTP user can no longer change the folder (or file): no new files,
  // no deletes, no renames inside it.
  void MakeReadOnly(const std::string& relative) const;

 private:
  ::testing::AssertionResult Launch();
  // Writes the kind's configuration; fills the program and its arguments.
  ::testing::AssertionResult Configure(std::vector<std::string>* argv);
  // Stops the server and every process below it (SIGSTOP) until no new one
  // appears; returns them all, parents before children.
  std::vector<pid_t> FreezeTree();
  void HandOver(const std::string& path) const;

  const FtpServerOptions options_;
  TempDir base_;              // configuration, logs, empty chroot folder, root
  std::string root_;          // base_/root, owned by the FTP user
  int slotFd_ = -1;           // the locked slot file that reserves the ports
  bool diskMounted_ = false;  // root_ is a tmpfs of the harness's
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The folder that scripts/ftp_test_servers.sh unpacks ProFTPD and Pure-FTPd
// into ($TESSORY_FTP_SERVERS_DIR when set).
std::string FtpServersFolder();

}  // namespace tessory::testing
