// Folder and name changes, FtpCommandW, the current folder and file times.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/win32/text.h"
#include "platform/wininet/ftp_test_support.h"

namespace tessory::ftp {
namespace {

class FtpCommandsTest : public FtpServerTest {
 protected:
  void SetUp() override {
    FtpServerTest::SetUp();
    server_.PutFile("full/inside", "i");
    server_.PutFolder("empty");
    server_.PutFile("f", "f");
    connection_ = Connect();
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    if (connection_ != nullptr) InternetCloseHandle(connection_);
    FtpServerTest::TearDown();
  }
  HINTERNET c() const { return connection_; }

  HINTERNET connection_ = nullptr;
};

TEST_F(FtpCommandsTest, FoldersAreMadeAndRemoved) {
  EXPECT_TRUE(FtpCreateDirectoryW(c(), u"/new folder"));
  EXPECT_EQ(server_.ListFolder("new folder"), std::vector<std::string>{});
  EXPECT_FALSE(FtpCreateDirectoryW(c(), u"/new folder"));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);

  EXPECT_TRUE(FtpRemoveDirectoryW(c(), u"/empty"));
  EXPECT_FALSE(server_.Exists("empty"));
  EXPECT_FALSE(FtpRemoveDirectoryW(c(), u"/full"));
  EXPECT_TRUE(server_.Exists("full/inside"));
}

TEST_F(FtpCommandsTest, FilesAreDeletedAndRenamed) {
  EXPECT_TRUE(FtpRenameFileW(c(), u"/f", u"/full/g"));
  EXPECT_FALSE(server_.Exists("f"));
  EXPECT_EQ(server_.ReadFile("full/g"), "f");
  EXPECT_FALSE(FtpRenameFileW(c(), u"/f", u"/h"));  // gone already

  EXPECT_TRUE(FtpDeleteFileW(c(), u"/full/g"));
  EXPECT_FALSE(server_.Exists("full/g"));
  EXPECT_FALSE(FtpDeleteFileW(c(), u"/full/g"));
  // Folders are renamed the same way.
  EXPECT_TRUE(FtpRenameFileW(c(), u"/full", u"/moved"));
  EXPECT_TRUE(server_.Exists("moved/inside"));
}

TEST_F(FtpCommandsTest, TheCurrentFolderGovernsRelativePaths) {
  EXPECT_FALSE(FtpSetCurrentDirectoryW(c(), u"/missing"));
  EXPECT_TRUE(FtpSetCurrentDirectoryW(c(), u"/full"));
  EXPECT_TRUE(FtpDeleteFileW(c(), u"inside"));
  EXPECT_FALSE(server_.Exists("full/inside"));
}

TEST_F(FtpCommandsTest, CommandsOtherThanRestPassThrough) {
  EXPECT_TRUE(FtpCommandW(c(), FALSE, 0, u"NOOP", 0, nullptr));
  EXPECT_TRUE(FtpCommandW(c(), FALSE, 0, u"SITE CHMOD 600 /f", 0, nullptr));
  EXPECT_FALSE(FtpCommandW(c(), FALSE, 0, u"BOGUS", 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
  // Commands that answer over a data connection are not offered.
  HINTERNET answer = reinterpret_cast<HINTERNET>(1);
  EXPECT_FALSE(FtpCommandW(c(), TRUE, 0, u"LIST", 0, &answer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(answer, nullptr);
  EXPECT_TRUE(FtpCommandW(c(), FALSE, 0, u"NOOP", 0, nullptr));
}

// A file time as the drive passes it: 100-ns steps since 1601.
FILETIME FileTimeOf(int64_t unixSeconds, uint32_t extraTicks = 0) {
  const uint64_t ticks =
      (static_cast<uint64_t>(unixSeconds) + 11644473600ULL) * 10000000ULL +
      extraTicks;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The test server offers MDTM in FEAT (never MFMT); it sets times with it
// unless mdtm_write is off, and then nothing changes.
class FtpFileTimeTest : public FtpServerTest,
                        public ::testing::WithParamInterface<bool> {
 protected:
  FtpFileTimeTest()
      : FtpServerTest(tessory::testing::VsftpdOptions{
            {std::string("mdtm_write=") + (GetParam() ? "YES" : "NO")}}) {}

  int64_t DiskTime(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(stat(server_.DiskPath(name).c_str(), &st), 0);
    return st.st_mtime;
  }
};

TEST_P(FtpFileTimeTest, TheServersMdtmSetsTheTimeWhereItCan) {
  const bool settable = GetParam();
  server_.PutFile("f", "f");
  server_.PutFile("name with spaces", "s");
  ScopedInternet connection(Connect(/*utf8=*/true));
  ASSERT_TRUE(connection);
  const int64_t before = DiskTime("f");
  constexpr int64_t kTime = 1577934245;  // 2020-01-02 03:04:05 UTC
  // The fraction of a second is dropped: the commands take whole seconds.
  const FILETIME time = FileTimeOf(kTime, 5000000);
  EXPECT_EQ(FtpSetFileTimeW(connection.get(), u"/f", &time) != FALSE, settable);
  EXPECT_EQ(DiskTime("f"), settable ? kTime : before);
  // MDTM reads back the server's own time of the file, in whole seconds.
  FILETIME read{};
  ASSERT_TRUE(FtpGetFileTimeW(connection.get(), u"/f", &read));
  const FILETIME onDisk = FileTimeOf(DiskTime("f"));
  EXPECT_EQ(read.dwLowDateTime, onDisk.dwLowDateTime);
  EXPECT_EQ(read.dwHighDateTime, onDisk.dwHighDateTime);
  EXPECT_FALSE(FtpGetFileTimeW(connection.get(), u"/missing", &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_EQ(
      FtpSetFileTimeW(connection.get(), u"/name with spaces", &time) != FALSE,
      settable);
  if (!settable) {
    EXPECT_EQ(GetLastError(),
              static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
  }

  EXPECT_FALSE(FtpSetFileTimeW(connection.get(), u"/missing", &time));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_FALSE(server_.Exists("missing"));
  // Before 1970 is not a time the commands can carry; nothing is sent.
  const FILETIME early = FileTimeOf(0);
  const FILETIME tooEarly{early.dwLowDateTime - 1, early.dwHighDateTime};
  EXPECT_FALSE(FtpSetFileTimeW(connection.get(), u"/f", &tooEarly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The connection stays usable after each refusal.
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
}

INSTANTIATE_TEST_SUITE_P(MdtmWrite, FtpFileTimeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "On" : "Off";
                         });

// One name asked about on each kind of server. Without MLST (vsftpd) the
// answer can only say whether a file is there: a folder must never come
// back as "nothing there".
class FtpLookupNameTest
    : public FtpServerTest,
      public ::testing::WithParamInterface<tessory::testing::FtpServerKind> {
 protected:
  FtpLookupNameTest()
      : FtpServerTest(tessory::testing::FtpServerOptions{{}, 0, GetParam()}) {}
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, FtpLookupNameTest,
    ::testing::ValuesIn(tessory::testing::kAllFtpServerKinds),
    [](const auto& info) {
      return tessory::testing::FtpServerKindName(info.param);
    });

TEST_P(FtpLookupNameTest, FilesFoldersAndMissingNamesAreToldApart) {
  const bool mlst = GetParam() != tessory::testing::FtpServerKind::kVsftpd;
  server_.PutFile("f", "f");
  server_.PutFile("empty file", "");
  server_.PutFile("\xed\x95\x9c/\xea\xb8\x80.txt", "k");  // 한/글.txt
  server_.PutFolder("folder");
  server_.PutFolder(".hidden");
  ScopedInternet connection(Connect(/*utf8=*/true));
  ASSERT_TRUE(connection);
  const DWORD missing = mlst ? FTP_NAME_ABSENT : FTP_NAME_NO_FILE;
  const DWORD folder = mlst ? FTP_NAME_FOLDER : FTP_NAME_NO_FILE;
  struct Case {
    const char16_t* name;
    DWORD kind;
  };
  const Case cases[] = {
      {u"/f", FTP_NAME_FILE},
      {u"/empty file", FTP_NAME_FILE},
      {u"/\uD55C/\uAE00.txt", FTP_NAME_FILE},
      {u"/folder", folder},
      {u"/.hidden", folder},
      {u"/missing", missing},
      {u"/folder/missing", missing},
      {u"/nowhere/missing", missing},
      {u"/F", missing},  // another letter case is another name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    DWORD kind = 99;
    ASSERT_TRUE(FtpLookupNameW(connection.get(), c.name, &kind))
        << GetLastError();
    EXPECT_EQ(kind, c.kind);
  }
  // Nothing is sent for a name that cannot be; the connection stays in step.
  DWORD kind = 99;
  EXPECT_FALSE(FtpLookupNameW(connection.get(), u"/a\r\nDELE f", &kind));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_TRUE(server_.Exists("f"));
  EXPECT_FALSE(FtpLookupNameW(connection.get(), u"/f", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/folder"));
  ASSERT_TRUE(FtpLookupNameW(connection.get(), u"/f", &kind));
  EXPECT_EQ(kind, FTP_NAME_FILE);
}

// Modes set with SITE CHMOD on each kind of server; a server that refuses
// the command (vsftpd with chmod_enable=NO) is remembered as one that does.
struct ModeCase {
  tessory::testing::FtpServerKind kind;
  bool allowed;
};

class FtpSetFileModeTest : public FtpServerTest,
                           public ::testing::WithParamInterface<ModeCase> {
 protected:
  FtpSetFileModeTest()
      : FtpServerTest(tessory::testing::FtpServerOptions{
            GetParam().allowed ? std::vector<std::string>{}
                               : std::vector<std::string>{"chmod_enable=NO"},
            0, GetParam().kind}) {}

  mode_t ModeOnDisk(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(stat(server_.DiskPath(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
};

INSTANTIATE_TEST_SUITE_P(
    Kinds, FtpSetFileModeTest,
    ::testing::Values(
        ModeCase{tessory::testing::FtpServerKind::kVsftpd, true},
        ModeCase{tessory::testing::FtpServerKind::kProftpd, true},
        ModeCase{tessory::testing::FtpServerKind::kPureFtpd, true},
        ModeCase{tessory::testing::FtpServerKind::kVsftpd, false}),
    [](const auto& info) {
      return std::string(tessory::testing::FtpServerKindName(info.param.kind)) +
             (info.param.allowed ? "" : "WithoutChmod");
    });

TEST_P(FtpSetFileModeTest, ModesReachTheServerWhereItTakesThem) {
  server_.PutFile("f", "f");
  server_.PutFolder("folder");
  ScopedInternet connection(Connect(/*utf8=*/true));
  ASSERT_TRUE(connection);
  const mode_t before = ModeOnDisk("f");
  if (!GetParam().allowed) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Refused as a command, then known: later connections send nothing.
      ScopedInternet another(Connect(/*utf8=*/true));
      HINTERNET on = attempt == 0 ? connection.get() : another.get();
      EXPECT_FALSE(FtpSetFileModeW(on, u"/f", 0600));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    EXPECT_EQ(ModeOnDisk("f"), before);
    EXPECT_TRUE(FtpCommandW(connection.get(), FALSE, 0, u"NOOP", 0, nullptr));
    return;
  }
  struct Case {
    const char16_t* path;
    const char* name;
    DWORD mode;
  };
  const Case cases[] = {
      {u"/f", "f", 0600}, {u"/f", "f", 0751}, {u"/folder", "folder", 0700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_TRUE(FtpSetFileModeW(connection.get(), c.path, c.mode))
        << GetLastError();
    EXPECT_EQ(ModeOnDisk(c.name), c.mode);
  }
  // A refusal for one name is no refusal of the command.
  EXPECT_FALSE(FtpSetFileModeW(connection.get(), u"/missing", 0644));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_EXTENDED_ERROR));
  EXPECT_TRUE(FtpSetFileModeW(connection.get(), u"/f", 0644));
  EXPECT_EQ(ModeOnDisk("f"), 0644u);
  EXPECT_FALSE(FtpSetFileModeW(connection.get(), u"/f", 010000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace tessory::ftp
