// A fixture for tests of the drive's callbacks against a real FTP server: a
// server of the test's own (vsftpd unless the test names another kind), the
// session filled as the connect sequence fills it, a fresh cache folder, empty
// containers, and short calls for the callbacks as the drive host makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fs/callbacks/callbacks.h"
#include "fs/engine.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/constants.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"
#include "testing/ftp_server.h"
#include "testing/temp_dir.h"
#include "testing/vsftpd_server.h"

namespace tessory {

class DriveTest : public ::testing::Test {
 protected:
  // Names on the server: UTF-8 unless a test says otherwise before SetUp.
  virtual bool NamesInUtf8() const { return true; }
  // The kind of server: tests that run on each kind say theirs.
  virtual testing::FtpServerKind ServerKind() const {
    return testing::FtpServerKind::kVsftpd;
  }
  // The size of the server's disk (0: the machine's own disk).
  virtual uint64_t ServerDiskBytes() const { return 0; }
  // Lines added to the server's configuration, in the kind's own form.
  virtual std::vector<std::string> ServerConfig() const { return {}; }

  void SetUp() override {
    testing::FtpServerOptions options;
    options.kind = ServerKind();
    options.diskBytes = ServerDiskBytes();
    // vsftpd logs every command too, for tests that count them.
    if (options.kind == testing::FtpServerKind::kVsftpd) {
      options.extraConfig.push_back("log_ftp_protocol=YES");
    }
    for (const std::string& line : ServerConfig()) {
      options.extraConfig.push_back(line);
    }
    server_ = std::make_unique<testing::FtpServer>(options);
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
    // The programs' road tests run once more with background uploads on
    // (TESSORY_BACKGROUND_UPLOADS=1): what programs see must not change.
    const char* background = std::getenv("TESSORY_BACKGROUND_UPLOADS");
    session.backgroundUploads =
        background != nullptr && std::string(background) == "1";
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

  // Lines of vsftpd's log that contain `text` ("OK LOGIN", "FAIL LOGIN"):
  // every login, good or bad, is a line of it.
  int LogCount(const std::string& text) const {
    std::ifstream log(server_->EventLogPath());
    int count = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) ++count;
    }
    return count;
  }
  // Logins the server logged; -1 on a kind that does not log them.
  int Logins() const { return server_->CountEvents(testing::FtpEvent::kLogin); }
  // Commands vsftpd received with this verb ("RETR", "LIST", "REST 5").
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
  std::unique_ptr<testing::FtpServer> server_;
};

}  // namespace tessory
