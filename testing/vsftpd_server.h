// A real FTP server for one test: vsftpd in the foreground on a free loopback
// port, with a throwaway configuration and a root folder of the test's own.
//
// The login is the local account that scripts/ftp_test_account.sh makes (the
// set-up runs it as root). vsftpd keeps the user inside the root folder, so
// FTP paths start there: "/a.txt" is root() + "/a.txt". The server's ports
// (control, and a passive range beside it) come from a slot that a lock file
// under /tmp reserves for this object's lifetime, so servers of tests that
// run at the same time never share a port.
//
// Needs root (vsftpd, chown). Not thread-safe: one test thread drives it.
// The server is ended when the thread that started it ends (so that a test
// process killed at a time-out leaves no server behind): start it from the
// test's own thread, not from a short-lived helper thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/temp_dir.h"

namespace tessory::testing {

inline constexpr char kFtpTestUser[] = "tessoryftp";
inline constexpr char kFtpTestPassword[] = "tessory-test-pw";
inline constexpr char kFtpTestHost[] = "127.0.0.1";

struct VsftpdOptions {
  // Lines "key=value" added after the harness's own; vsftpd takes the last
  // value of a key, so these override.
  std::vector<std::string> extraConfig;
  // When non-zero, the server cannot write a file beyond this many bytes: an
  // upload past it ends with the server's refusal ("451") at its end.
  uint64_t maxFileBytes = 0;
  // When non-zero, the root folder is a file system of its own of this many
  // bytes (a tmpfs mounted by the harness, which needs root): a disk that
  // fills. Uploads that do not fit end with the server's refusal.
  uint64_t diskBytes = 0;
};

class VsftpdServer final {
 public:
  explicit VsftpdServer(VsftpdOptions options = {});
  ~VsftpdServer();  // stops the server and removes its folders
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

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
  // What vsftpd wrote to its standard error (its reasons when it fails).
  std::string Log() const;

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
  // Stops the server and every process below it (SIGSTOP) until no new one
  // appears; returns them all, parents before children.
  std::vector<pid_t> FreezeTree();
  void HandOver(const std::string& path) const;

  const VsftpdOptions options_;
  TempDir base_;              // configuration, log, empty chroot folder, root
  std::string root_;          // base_/root, owned by the FTP user
  int slotFd_ = -1;           // the locked slot file that reserves the ports
  bool diskMounted_ = false;  // root_ is a tmpfs of the harness's
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace tessory::testing
