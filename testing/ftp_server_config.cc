// Each kind of server's throwaway configuration, and how to read its log.
#include <shadow.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "testing/ftp_server.h"
#include "testing/ftp_server_ports.h"

namespace tessory::testing {
namespace {

// The installed vsftpd; the other two kinds are found under FtpServersFolder() instead.
constexpr char kVsftpd[] = "/usr/sbin/vsftpd";
// Written only into vsftpd's configuration as pam_service_name, so vsftpd checks the local
// account's password through this PAM service.
constexpr char kPamService[] = "tessory-test-ftp";
constexpr int kMaxSessions = 200;  // well above what a test opens at once

// The lines of the event log that tell of `event`, by kind: vsftpd's own
// log, ProFTPD's "command reply-code" lines (the LogFormat below), and
// Pure-FTPd's transfer log in the common log format.
const char* EventMark(FtpServerKind kind, FtpEvent event) {
  // A null mark means the kind does not log that event; Logs and CountEvents both rest on this.
  // ProFTPD marks match the "%m %s" LogFormat by the reply code's first digit: "PASS 230" counts
  // as a login, "PASS 530" as a failed one.
  switch (kind) {
    case FtpServerKind::kVsftpd:
      return event == FtpEvent::kLogin         ? "OK LOGIN"
             : event == FtpEvent::kFailedLogin ? "FAIL LOGIN"
                                               : "OK UPLOAD";
    case FtpServerKind::kProftpd:
      return event == FtpEvent::kLogin         ? "PASS 2"
             : event == FtpEvent::kFailedLogin ? "PASS 5"
                                               : "STOR 2";
    case FtpServerKind::kPureFtpd:
      // Pure-FTPd's common-log-format transfer log has only transfers, so only uploads are
      // counted, by the quoted request's "PUT " start.
      return event == FtpEvent::kUpload ? "\"PUT " : nullptr;
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

// Single quotes keep spaces in paths whole for the std::system command below.
std::string Shell(const std::string& text) { return "'" + text + "'"; }

bool TlsFromEnvironment() {
  // Only the exact value "explicit" turns TLS on; an unset or any other value means off.
  const char* tls = std::getenv("TESSORY_TEST_FTP_TLS");
  return tls != nullptr && std::string(tls) == "explicit";
}

}  // namespace

FtpTls FtpServer::tls() const {
  // The environment is read on each call rather than once at construction.
  if (options_.tls != FtpTls::kFromEnvironment) return options_.tls;
  return TlsFromEnvironment() ? FtpTls::kExplicit : FtpTls::kOff;
}

const char* FtpServerKindName(FtpServerKind kind) {
  switch (kind) {
    case FtpServerKind::kVsftpd:
      return "vsftpd";
    case FtpServerKind::kProftpd:
      return "proftpd";
    case FtpServerKind::kPureFtpd:
      return "pureftpd";
  }
  // Only for a value outside the enum.
  return "?";
}

bool FtpServerKindFromName(const std::string& name, FtpServerKind* kind) {
  for (FtpServerKind k : kAllFtpServerKinds) {
    if (name == FtpServerKindName(k)) {
      *kind = k;
      return true;
    }
  }
  // Accepted as an alias after the letters-only names have been tried; FtpServerKindName never
  // returns it.
  if (name == "pure-ftpd") {
    *kind = FtpServerKind::kPureFtpd;
    return true;
  }
  return false;
}

std::string FtpServersFolder() {
  const char* folder = std::getenv("TESSORY_FTP_SERVERS_DIR");
  // An empty variable counts as unset.
  return folder != nullptr && *folder != '\0' ? folder
                                              : "/opt/tessory-test-ftp-servers";
}

bool FtpServer::Logs(FtpEvent event) const {
  return EventMark(options_.kind, event) != nullptr;
}

int FtpServer::CountEvents(FtpEvent event) const {
  // A missing log file leaves the stream failed, so the loop never runs and the count is 0, not
  // -1. Each line counts once however often the mark appears in it.
  const char* mark = EventMark(options_.kind, event);
  if (mark == nullptr) return -1;
  std::ifstream log(EventLogPath());
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(mark) != std::string::npos) ++count;
  }
  return count;
}

::testing::AssertionResult FtpServer::Configure(
    std::vector<std::string>* argv) {
  // Without an own range the passive ports are the slot's ports after the control port: with port_
  // 40000 and a kSlotPorts of 10 they would be 40001 to 40009. Only passiveFirst decides;
  // passiveLast is used as given.
  const bool ownRange = options_.passiveFirst != 0;
  const std::string first =
      std::to_string(ownRange ? options_.passiveFirst : port_ + 1);
  const std::string last =
      std::to_string(ownRange ? options_.passiveLast : port_ + kSlotPorts - 1);
  const std::string port = std::to_string(port_);
  const std::string unpacked = FtpServersFolder();
  const FtpTls tls = this->tls();
  CertificateFiles certificate = options_.certificate;
  // The shared certificate fills in only when TLS is on and none was given; SSL_CERT_FILE is
  // overwritten only when TLS came from the environment, so explicitly chosen TLS leaves client
  // trust to the test.
  if (tls != FtpTls::kOff && certificate.certificate.empty()) {
    certificate = SharedServerCertificate();
    if (options_.tls == FtpTls::kFromEnvironment) {
      // Every client of the process trusts the tests' authority.
      setenv("SSL_CERT_FILE", TestCertificateAuthority().certificate.c_str(),
             1);
    }
  }
  // Checked after the certificate set-up, so SSL_CERT_FILE may already have been changed when this
  // fails.
  if (tls == FtpTls::kImplicit && options_.kind == FtpServerKind::kPureFtpd) {
    return ::testing::AssertionFailure() << "Pure-FTPd has no implicit TLS";
  }

  // Pure-FTPd takes everything as arguments: no configuration file is written, and extraConfig
  // entries become arguments.
  if (options_.kind == FtpServerKind::kPureFtpd) {
    const std::string program = unpacked + "/usr/sbin/pure-ftpd";
    if (access(program.c_str(), X_OK) != 0) {
      return ::testing::AssertionFailure()
             << "no " << program << ": run scripts/ftp_test_servers.sh";
    }
    // A virtual-user file for the local account: its password hash, its
    // ids, and the root folder as its home, "/./" making it the chroot.
    const spwd* shadow = getspnam(kFtpTestUser);
    if (shadow == nullptr) {
      return ::testing::AssertionFailure()
             << "no shadow entry for " << kFtpTestUser;
    }
    const std::string users = base_.Sub("pureftpd.passwd");
    const std::string database = base_.Sub("pureftpd.pdb");
    {
      std::ofstream out(users, std::ios::trunc);
      // Fields are name, hash, uid, gid, an empty comment, then the home with "/./" marking the
      // chroot point, followed by empty quota and limit fields.
      out << kFtpTestUser << ":" << shadow->sp_pwdp << ":" << uid_ << ":"
          << gid_ << "::" << root_ << "/./::::::::::::\n";
      if (!out) return ::testing::AssertionFailure() << "cannot write users";
    }
    // The file holds the account's password hash.
    chmod(users.c_str(), 0600);
    // pure-pw output is discarded, so a failure shows only as the non-zero status below.
    const std::string make = Shell(unpacked + "/usr/bin/pure-pw") + " mkdb " +
                             Shell(database) + " -f " + Shell(users) +
                             " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
      return ::testing::AssertionFailure() << "pure-pw mkdb failed";
    }
    *argv = {program,
             "-S",
             std::string(kFtpTestHost) + "," + port,
             "-p",
             first + ":" + last,
             "-l",
             "puredb:" + database,
             "-E",  // no anonymous login
             "-A",  // chroot everyone
             "-H",  // no reverse look-ups
             "-c",
             std::to_string(kMaxSessions),
             "-C",
             std::to_string(kMaxSessions),  // all from one address
             "-O",
             "clf:" + EventLogPath(),
             "-f",
             "none"};  // no system log
    // Only explicit TLS reaches here; implicit was refused above.
    if (tls == FtpTls::kExplicit) {
      // 3: logins and data connections without TLS are refused.
      argv->insert(
          argv->end(),
          {"-Y", "3", "-2", certificate.certificate + "," + certificate.key});
    }
    for (const std::string& arg : options_.extraConfig) argv->push_back(arg);
    return ::testing::AssertionSuccess();
  }

  // Shared by ProFTPD and vsftpd; Pure-FTPd returned before this point.
  const std::string configPath = base_.Sub("server.conf");
  std::ofstream conf(configPath, std::ios::trunc);
  if (options_.kind == FtpServerKind::kProftpd) {
    const std::string program = unpacked + "/usr/sbin/proftpd";
    if (access(program.c_str(), X_OK) != 0) {
      return ::testing::AssertionFailure()
             << "no " << program << ": run scripts/ftp_test_servers.sh";
    }
    // ExtendedLog's AUTH and WRITE classes with the "%m %s" format produce the command-and-code
    // lines that EventMark matches.
    conf << "ServerType standalone\n"
         << "ServerName \"tessory test\"\n"
         << "DefaultAddress " << kFtpTestHost << "\n"
         << "SocketBindTight on\n"
         << "UseIPv6 off\n"
         << "Port " << port << "\n"
         << "PassivePorts " << first << " " << last << "\n"
         << "MaxInstances " << kMaxSessions << "\n"
         << "User nobody\n"
         << "Group nogroup\n"
         << "Umask 022\n"
         << "AllowOverwrite on\n"
         << "DefaultRoot " << root_
         << "\n"
         // The local account's password from the shadow file, whatever
         // shell it has.
         << "AuthOrder mod_auth_unix.c\n"
         << "RequireValidShell off\n"
         << "UseReverseDNS off\n"
         // No pause after a refused password, as with the other kinds.
         << "DelayEngine off\n"
         << "WtmpLog off\n"
         << "TransferLog none\n"
         << "PidFile " << base_.Sub("proftpd.pid") << "\n"
         << "ScoreboardFile " << base_.Sub("proftpd.scoreboard") << "\n"
         << "SystemLog " << base_.Sub("system.log") << "\n"
         << "LogFormat events \"%m %s\"\n"
         << "ExtendedLog " << EventLogPath() << " AUTH,WRITE events\n";
    const std::string tlsModule = unpacked + "/usr/lib/proftpd/mod_tls.so";
    // The TLS module is only required when TLS is on; without TLS ProFTPD runs without loading it.
    if (tls != FtpTls::kOff && access(tlsModule.c_str(), R_OK) != 0) {
      return ::testing::AssertionFailure()
             << "no " << tlsModule << ": run scripts/ftp_test_servers.sh";
    }
    if (tls != FtpTls::kOff) {
      conf << "ModulePath " << unpacked << "/usr/lib/proftpd\n"
           << "LoadModule mod_tls.c\n"
           << "TLSEngine on\n"
           << "TLSLog " << base_.Sub("tls.log") << "\n"
           << "TLSProtocol "
           << (options_.tls13Only ? "TLSv1.3" : "TLSv1.2 TLSv1.3") << "\n"
           << "TLSRSACertificateFile " << certificate.certificate << "\n"
           << "TLSRSACertificateKeyFile " << certificate.key << "\n"
           << "TLSVerifyClient off\n"
           << "TLSRenegotiate none\n"
           // Logins and data connections only with TLS; data connections
           // must resume their control connection's session (the default).
           << "TLSRequired on\n";
      // Added on top of the explicit settings, so implicit TLS also requires TLS for logins and
      // data.
      if (tls == FtpTls::kImplicit) conf << "TLSOptions UseImplicitSSL\n";
    }
    *argv = {program, "-n", "-q", "-c", configPath};
  } else {
    // background=NO keeps vsftpd in the foreground, so the pid Launch forks and waits on is the
    // listening server itself; with xferlog_std_format=NO the log gets the "OK LOGIN" style lines
    // EventMark counts.
    conf << "listen=YES\n"
         << "listen_ipv6=NO\n"
         << "listen_address=" << kFtpTestHost << "\n"
         << "listen_port=" << port << "\n"
         << "background=NO\n"
         << "anonymous_enable=NO\n"
         << "local_enable=YES\n"
         << "write_enable=YES\n"
         << "local_umask=022\n"
         << "chroot_local_user=YES\n"
         << "allow_writeable_chroot=YES\n"
         << "local_root=" << root_ << "\n"
         << "secure_chroot_dir=" << base_.Sub("empty") << "\n"
         << "seccomp_sandbox=NO\n"
         << "pam_service_name=" << kPamService << "\n"
         << "pasv_enable=YES\n"
         << "pasv_address=" << kFtpTestHost << "\n"
         << "pasv_min_port=" << first << "\n"
         << "pasv_max_port=" << last << "\n"
         << "utf8_filesystem=YES\n"
         << "use_localtime=NO\n"
         << "delay_failed_login=0\n"
         << "xferlog_enable=YES\n"
         << "xferlog_std_format=NO\n"
         << "vsftpd_log_file=" << EventLogPath() << "\n"
         << "syslog_enable=NO\n";
    // Both explicit and implicit TLS force TLS on logins and data and require data connections to
    // reuse the control session.
    if (tls != FtpTls::kOff) {
      conf << "ssl_enable=YES\n"
           << "rsa_cert_file=" << certificate.certificate << "\n"
           << "rsa_private_key_file=" << certificate.key << "\n"
           << "ssl_ciphers=HIGH\n"
           << "force_local_logins_ssl=YES\n"
           << "force_local_data_ssl=YES\n"
           << "require_ssl_reuse=YES\n"
           << "strict_ssl_read_eof=YES\n"
           << "debug_ssl=YES\n";
      if (tls == FtpTls::kImplicit) conf << "implicit_ssl=YES\n";
    }
    *argv = {kVsftpd, configPath};
  }
  // Appended after the harness's lines, so for vsftpd a repeated key overrides the harness's
  // value.
  for (const std::string& line : options_.extraConfig) conf << line << "\n";
  conf.close();
  // Checked after close, which also catches a file that never opened or a write that failed.
  if (!conf) return ::testing::AssertionFailure() << "cannot write config";
  // Restricted to the owner once written.
  chmod(configPath.c_str(), 0600);
  return ::testing::AssertionSuccess();
}

}  // namespace tessory::testing
