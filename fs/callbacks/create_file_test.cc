/*
 * Tests that open and close names through CreateFile, OpenDirectory and CloseFile against the
 * fixture's server, which holds report.txt, docs and docs/photo.JPG. Each test checks the returned
 * value and then looks at what was left behind: the request's Context, the server's files, the
 * listing, the cache folder, or the counts of commands and logins. A negative result is a negated
 * Win32 error code, for example -2 for ERROR_FILE_NOT_FOUND or -80 for ERROR_FILE_EXISTS. The
 * positive 183 is ERROR_ALREADY_EXISTS, which CreateFile returns when an open with CREATE_ALWAYS
 * or OPEN_ALWAYS finds an existing name. That value still counts as a successful open with a
 * handle.
 */
#include <filesystem>

#include "fs/listing/listing.h"
#include "fs/table/open_file_table.h"
#include "fs/testing/drive_test_support.h"
#include "testing/child_process.h"

namespace tessory {
namespace {

namespace stdfs = std::filesystem;

// Only kWrite carries FILE_WRITE_DATA, which CreateFile requires for TRUNCATE_EXISTING. With kRead
// that disposition yields -87 (ERROR_INVALID_PARAMETER).
constexpr DWORD kRead = GENERIC_READ | FILE_READ_DATA;
constexpr DWORD kWrite = GENERIC_WRITE | FILE_WRITE_DATA;

class CreateFileTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_->PutFile("report.txt", "report");
    server_->PutFolder("docs");
    server_->PutFile("docs/photo.JPG", "jpeg");
  }
};

TEST_F(CreateFileTest, RootOpensTheCacheFolderItself) {
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\", kRead, OPEN_EXISTING, &info), 0);
  EXPECT_NE(info.Context, 0u);
  // Not a handle the open-file table knows.
  TableRequest query;
  query.path = u"/";
  query.fileInfo = &info;
  // The root handle comes from OpenRoot and is never registered in the table, so the table has no
  // authority over it and answers -1.
  EXPECT_EQ(CallTable(kQueryLocalAuthority, query), -1);
  CloseFile(u"\\", &info);
  EXPECT_EQ(info.Context, 0u);

  DOKAN_FILE_INFO folder{};
  ASSERT_EQ(OpenDirectory(u"\\", &folder), 0);
  CloseFile(u"\\", &folder);
}

TEST_F(CreateFileTest, ExistingNamesOpenTheirCacheCopy) {
  struct Case {
    const char16_t* name;
    DWORD access;
    DWORD disposition;
    int result;
  };
  const Case cases[] = {
      // Found although "/" was never listed.
      {u"\\report.txt", kRead, OPEN_EXISTING, 0},
      // Another letter case is another name, which the NAS does not have.
      {u"\\Report.TXT", kRead, OPEN_EXISTING, -2},
      {u"\\DOCS", kRead, OPEN_EXISTING, -2},
      {u"\\report.txt", kRead, OPEN_ALWAYS, 183},
      {u"\\report.txt", kWrite, CREATE_ALWAYS, 183},
      {u"\\report.txt", kWrite, TRUNCATE_EXISTING, 0},
      {u"\\report.txt", kRead, TRUNCATE_EXISTING, -87},
      {u"\\report.txt", kWrite, CREATE_NEW, -80},
      {u"\\docs", kRead, OPEN_EXISTING, 0},
      {u"\\missing.txt", kRead, OPEN_EXISTING, -2},
      {u"\\missing.txt", kWrite, TRUNCATE_EXISTING, -2},
      {u"\\nowhere\\a.txt", kRead, OPEN_EXISTING, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    DOKAN_FILE_INFO info{};
    EXPECT_EQ(Open(c.name, c.access, c.disposition, &info), c.result);
    // Any non-negative result, 183 included, means the open succeeded and Context holds a handle.
    // A failed open must leave Context at zero.
    if (c.result >= 0) {
      EXPECT_NE(info.Context, 0u);
      Close(c.name, &info);
    } else {
      EXPECT_EQ(info.Context, 0u);
    }
  }
  // Only opens that succeeded made cache copies. The refused spelling "Report.TXT" has none.
  EXPECT_TRUE(stdfs::exists(CacheFile("/report.txt")));
  EXPECT_FALSE(stdfs::exists(CacheFile("/Report.TXT")));
  EXPECT_TRUE(stdfs::is_directory(CacheFile("/docs")));
  // Opening never downloads: the content stays on the NAS.
  EXPECT_EQ(stdfs::file_size(CacheFile("/report.txt")), 0u);
}

TEST_F(CreateFileTest, OpenDirectoryWantsAListedFolder) {
  DOKAN_FILE_INFO info{};
  EXPECT_EQ(OpenDirectory(u"\\docs", &info), 0);
  Close(u"\\docs", &info);
  EXPECT_EQ(OpenDirectory(u"\\DOCS", &info), -2);
  DOKAN_FILE_INFO file{};
  EXPECT_EQ(OpenDirectory(u"\\report.txt", &file), -1);
  EXPECT_EQ(OpenDirectory(u"\\none", &file), -2);
  EXPECT_EQ(file.Context, 0u);
}

TEST_F(CreateFileTest, AttributeProbeOfAnImageIsRefusedToAThumbnailerOnly) {
  testing::NamedChildProcess explorer("/bin/sleep", dir_.path(),
                                      "gdk-pixbuf-thumbnailer", "60");
  // A pid of 0 means the child did not start, and info.ProcessId would then name no process.
  ASSERT_NE(explorer.pid(), 0u);
  testing::NamedChildProcess other("/bin/sleep", dir_.path(), "viewer", "60");
  ASSERT_NE(other.pid(), 0u);
  struct Case {
    uint32_t pid;
    const char16_t* name;
    DWORD access;
    int result;
  };
  // Only the exact access FILE_READ_ATTRIBUTES on an image path from the thumbnailer process is
  // refused with -1. Adding read bits, opening a non-image, or asking from another process each
  // open normally.
  const Case cases[] = {
      {explorer.pid(), u"\\docs\\photo.JPG", FILE_READ_ATTRIBUTES, -1},
      {explorer.pid(), u"\\docs\\photo.JPG", FILE_READ_ATTRIBUTES | kRead, 0},
      {explorer.pid(), u"\\report.txt", FILE_READ_ATTRIBUTES, 0},
      {other.pid(), u"\\docs\\photo.JPG", FILE_READ_ATTRIBUTES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + " access " + std::to_string(c.access));
    DOKAN_FILE_INFO info{};
    // IsRefusedImageProbe takes the caller's process from this field.
    info.ProcessId = c.pid;
    EXPECT_EQ(Open(c.name, c.access, OPEN_EXISTING, &info), c.result);
    if (c.result == 0) Close(c.name, &info);
  }
}

TEST_F(CreateFileTest, NewNameIsCreatedOnTheNasAndListed) {
  // These are the three dispositions that CreateFile's switch turns into a creation when the
  // listing lacks the name. Because the name is new, each returns 0 rather than 183.
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    const std::string name = "new" + std::to_string(disposition) + ".txt";
    const std::u16string dokanName = u"\\docs\\" + Utf8ToUtf16(name);
    SCOPED_TRACE(name);
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(dokanName, kWrite, disposition, &info), 0);
    // The empty file is expected on the server already, before the handle is closed.
    EXPECT_TRUE(server_->Exists("docs/" + name));
    EXPECT_EQ(server_->ReadFile("docs/" + name), "");
    EXPECT_TRUE(Directories().Contains(u"/docs/" + Utf8ToUtf16(name)));
    EXPECT_TRUE(stdfs::exists(CacheFile("/docs/" + name)));
    Close(dokanName, &info);
  }
}

// A name missing from a listing that is fresh is looked up without a word
// to the NAS; a new file is made on the connection the listing left in the
// pool, with no listing of its folder.
TEST_F(CreateFileTest, NewNamesInAListedFolderCostNoListingAndNoLogin) {
  DOKAN_FILE_INFO listed{};
  // This open lists docs, and that fresh listing is what makes later lookups in the folder
  // trusted.
  ASSERT_EQ(Open(u"\\docs\\photo.JPG", kRead, OPEN_EXISTING, &listed), 0);
  Close(u"\\docs\\photo.JPG", &listed);
  const int lists = Commands("LIST");
  const int logins = Logins();
  const int commands = LogCount("FTP command");

  DOKAN_FILE_INFO missing{};
  // The name is absent from the trusted listing, so the -2 comes without a single FTP command.
  EXPECT_EQ(Open(u"\\docs\\none.txt", kRead, OPEN_EXISTING, &missing), -2);
  EXPECT_EQ(LogCount("FTP command"), commands);
  EXPECT_EQ(Logins(), logins);

  for (DWORD disposition : {CREATE_NEW, OPEN_ALWAYS, CREATE_ALWAYS}) {
    const std::u16string name =
        u"\\docs\\made" + Utf8ToUtf16(std::to_string(disposition));
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(name, kWrite, disposition, &info), 0);
    Close(name, &info);
  }
  // Making the new names lists the folder no further time.
  EXPECT_EQ(Commands("LIST"), lists);
  // Logins stay equal only when connections are pooled for reuse.
  if (Session().reuseFtpConnections) {
    EXPECT_EQ(Logins(), logins);
  }
  // CREATE_NEW is 1, so the first name in the loop is "made1". Its empty file is on the server
  // after the close, whether it was stored at open or left to the close.
  EXPECT_EQ(server_->ReadFile("docs/made1"), "");
}

// A file or folder another client put on the NAS after its folder was
// listed is not known to the listing; opening it with a disposition that
// keeps existing content must not replace it with an empty file. On every
// kind of server: they are asked about the name in different ways.
class CreateBehindTheListingTest
    : public CreateFileTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  // The parameter selects the server kind, so every test below runs once on each kind.
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, CreateBehindTheListingTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(CreateBehindTheListingTest, FilesAddedBehindTheListingAreNotReplaced) {
  DOKAN_FILE_INFO listed{};
  // Listing docs here makes the names added below invisible to the listing.
  ASSERT_EQ(Open(u"\\docs\\photo.JPG", kRead, OPEN_EXISTING, &listed), 0);
  Close(u"\\docs\\photo.JPG", &listed);
  server_->PutFile("docs/late.txt", "written by another client");
  server_->PutFile("docs/late2.txt", "also");
  server_->PutFile("docs/late empty", "");
  server_->PutFolder("docs/late folder");
  server_->PutFile("docs/late folder/inside", "inside");

  DOKAN_FILE_INFO info{};
  // OPEN_ALWAYS makes CreateFile ask the NAS. The NAS has the file, so the folder is listed again
  // and the existing file is opened, which returns 183 and leaves its content untouched.
  EXPECT_EQ(Open(u"\\docs\\late.txt", kWrite, OPEN_ALWAYS, &info), 183);
  Close(u"\\docs\\late.txt", &info);
  EXPECT_EQ(server_->ReadFile("docs/late.txt"), "written by another client");

  DOKAN_FILE_INFO fresh{};
  EXPECT_EQ(Open(u"\\docs\\late2.txt", kWrite, CREATE_NEW, &fresh), -80);
  EXPECT_EQ(server_->ReadFile("docs/late2.txt"), "also");
  DOKAN_FILE_INFO empty{};
  // A zero-length file still counts as present, so CREATE_NEW refuses it like any other existing
  // file.
  EXPECT_EQ(Open(u"\\docs\\late empty", kWrite, CREATE_NEW, &empty), -80);

  // A folder is found too, and neither replaced nor refused as unmakeable.
  DOKAN_FILE_INFO folder{};
  // If the NAS cannot say whether a folder of the name is there, or refuses to create a file, the
  // folder is listed again and finds the folder. It is then opened as an existing entry.
  EXPECT_EQ(Open(u"\\docs\\late folder", kRead, OPEN_ALWAYS, &folder), 183);
  EXPECT_TRUE(Directories().Contains(u"/docs/late folder"));
  Close(u"\\docs\\late folder", &folder);
  DOKAN_FILE_INFO again{};
  EXPECT_EQ(Open(u"\\docs\\late folder", kWrite, CREATE_NEW, &again), -80);
  EXPECT_EQ(server_->ReadFile("docs/late folder/inside"), "inside");

  // A name that is really new is made.
  DOKAN_FILE_INFO made{};
  EXPECT_EQ(Open(u"\\docs\\new.txt", kWrite, CREATE_NEW, &made), 0);
  Close(u"\\docs\\new.txt", &made);
  EXPECT_EQ(server_->ReadFile("docs/new.txt"), "");
}

TEST_F(CreateFileTest, FailedNasCreationLeavesNothingRegistered) {
  server_->PutFolder("locked");
  server_->MakeReadOnly("locked");
  DOKAN_FILE_INFO info{};
  // The read-only folder makes CreateOnNas fail, which gives -82 (ERROR_CANNOT_MAKE). The cleanup
  // then closes the handle, clears Context and deletes the cache copy.
  EXPECT_EQ(Open(u"\\locked\\new.txt", kWrite, CREATE_NEW, &info), -82);
  EXPECT_EQ(info.Context, 0u);
  EXPECT_FALSE(stdfs::exists(CacheFile("/locked/new.txt")));
  EXPECT_FALSE(server_->Exists("locked/new.txt"));
  // The table holds no handle for the name: reads see no local edits.
  TableRequest query;
  LocalView view;
  query.path = u"/locked/new.txt";
  query.remoteSize = 0;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  EXPECT_FALSE(view.wholeFile);

  HINTERNET saved = Session().internetSession;
  // With no internet session CreateNewFile fails with -2 and takes the same cleanup path. The
  // session is put back right after the open, before the checks.
  Session().internetSession = nullptr;
  DOKAN_FILE_INFO offline{};
  const int result = Open(u"\\docs\\offline.txt", kWrite, CREATE_NEW, &offline);
  Session().internetSession = saved;
  EXPECT_EQ(result, -2);
  EXPECT_EQ(offline.Context, 0u);
  EXPECT_FALSE(stdfs::exists(CacheFile("/docs/offline.txt")));
}

TEST_F(CreateFileTest, CloseFileWithoutContextDoesNothing) {
  DOKAN_FILE_INFO info{};
  // A zero Context is skipped, so nothing is closed and the result is 0.
  EXPECT_EQ(CloseFile(u"\\report.txt", &info), 0);
}

}  // namespace
}  // namespace tessory
