// A fixture for tests of the drive's callbacks against a real FTP server: a
// vsftpd of the test's own with a login log, the session filled as the
// connect sequence fills it, a fresh cache folder, empty containers, and
// short calls for the callbacks as the drive host makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fs/callbacks.h"
#include "fs/constants.h"
#include "fs/engine.h"
#include "fs/mount_session.h"
#include "fs/remote_call_guard.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"

namespace tessory {

class DriveTest : public ::testing::Test {
 protected:
  // Names on the server: UTF-8 unless a test says otherwise before SetUp.
  virtual bool NamesInUtf8() const { return true; }
  // Lines added to the server's configuration.
  virtual std::vector<std::string> ServerConfig() const { return {}; }

  void SetUp() override {
    testing::VsftpdOptions options;
    // Every login, good or bad, and every command is a line of this log.
    options.extraConfig = {"xferlog_enable=YES", "xferlog_std_format=NO",
                           "log_ftp_protocol=YES",
                           "vsftpd_log_file=" + LoginLogPath()};
    for (const std::string& line : ServerConfig()) {
      options.extraConfig.push_back(line);
    }
    server_ = std::make_unique<testing::VsftpdServer>(options);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(PrepareEngine());
    MountSession& session = Session();
    session.ftpServerName = Utf8ToUtf16(testing::kFtpTestHost);
    session.ftpPort = server_->port();
    session.ftpUser = Utf8ToUtf16(testing::kFtpTestUser);
    session.ftpPassword = Utf8ToUtf16(testing::kFtpTestPassword);
    session.ftpConnectFlags = kPassiveFtp;
    session.listingUsesUtf8 = NamesInUtf8() ? 1 : 0;
    // The suites run twice: with connections kept between calls, and with
    // one login per remote call (TESSORY_REUSE_CONNECTIONS=0).
    const char* reuse = std::getenv("TESSORY_REUSE_CONNECTIONS");
    session.reuseFtpConnections = reuse == nullptr || std::string(reuse) != "0";
    session.ftpConnectionLimit = 4;
    session.ftpIdleTimeoutMs = 60000;
    FtpSetSessionUtf8(session.internetSession, NamesInUtf8() ? TRUE : FALSE);
    std::u16string error;
    ASSERT_TRUE(AdoptCacheFolder(Utf8ToUtf16(dir_.Sub("cache")), &error))
        << Utf16ToUtf8(error);
    ResetForConnection();
    SetGuardTimeoutForTesting(kGuardTimeoutMs);
  }

  void TearDown() override {
    ResetForConnection();
    SetGuardTimeoutForTesting(kGuardTimeoutMs);
  }

  std::string LoginLogPath() const { return dir_.Sub("logins.log"); }

  // Lines of the server's log that contain `text` ("OK LOGIN", "FAIL LOGIN").
  int LogCount(const std::string& text) const {
    std::ifstream log(LoginLogPath());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  int Logins() const { return LogCount("OK LOGIN"); }
  // Commands the server received with this verb ("RETR", "LIST", "STOR").
  int Commands(const std::string& verb) const {
    return LogCount("\", \"" + verb);
  }

  // The cache copy of a remote path on the local disk.
  std::string CacheFile(const std::string& remotePath) const {
    return dir_.Sub("cache") + remotePath;
  }

  // CreateFile as the host calls it, share mode read|write|delete.
  static int Open(const std::u16string& name, DWORD access, DWORD disposition,
                  DOKAN_FILE_INFO* info) {
    return CreateFile(name.c_str(), access,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      disposition, 0, info);
  }
  // Cleanup and CloseFile, as the host ends a handle.
  static void Close(const std::u16string& name, DOKAN_FILE_INFO* info) {
    Cleanup(name.c_str(), info);
    CloseFile(name.c_str(), info);
  }
  // ReadFile of `count` bytes at `offset`; *result gets the callback's
  // answer; the bytes read are returned.
  static std::string Read(const std::u16string& name, DOKAN_FILE_INFO* info,
                          int64_t offset, uint32_t count, int* result) {
    std::string bytes(count, '\0');
    DWORD read = 0;
    *result = ReadFile(name.c_str(), bytes.data(), count, &read, offset, info);
    bytes.resize(*result == 0 ? read : 0);
    return bytes;
  }

  testing::TempDir dir_{"drive"};
  std::unique_ptr<testing::VsftpdServer> server_;
};

}  // namespace tessory
