// Folder and name changes, FtpCommandW and the current folder.
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tessory::ftp
