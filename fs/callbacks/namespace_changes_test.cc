// Folders made, names moved and deletes approved, against a real server.
#include <filesystem>

#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/testing/write_road_test_support.h"
#include "platform/win32/system.h"

namespace tessory {
namespace {

class NamespaceChangesTest : public WriteRoadTest {
 protected:
  void TearDown() override {
    SetReportedWindowsVersion(6, 2);
    WriteRoadTest::TearDown();
  }
  bool CacheHas(const std::string& remotePath) const {
    return std::filesystem::exists(CacheFile(remotePath));
  }
  // Moves `from` to `to` as the host renames: a handle with delete access
  // on the old name, MoveFile, then the handle's end.
  int Rename(const std::u16string& from, const std::u16string& to,
             BOOL replace) {
    DOKAN_FILE_INFO info{};
    const int opened = Open(from, DELETE, OPEN_EXISTING, &info);
    if (opened != 0) return opened;
    const int result = MoveFile(from.c_str(), to.c_str(), replace, &info);
    Close(to, &info);
    return result;
  }
};

TEST_F(NamespaceChangesTest, TheRecycleBinOfTheReportedWindowsIsNeverMade) {
  server_->PutFolder("sub");
  struct Case {
    DWORD major;
    DWORD minor;
    const char* name;
    int result;
  };
  const Case cases[] = {
      {6, 2, "$RECYCLE.BIN", -183},  {6, 2, "$recycle.bin", -183},
      {6, 1, "$Recycle.Bin", -183},  {5, 1, "recycler", -183},
      {5, 1, "$Recycle.Bin", 0},     {6, 2, "RECYCLER", 0},
      {6, 2, "sub/$Recycle.Bin", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.major));
    SetReportedWindowsVersion(c.major, c.minor);
    std::u16string drive = u"\\" + Utf8ToUtf16(c.name);
    for (char16_t& unit : drive) unit = unit == u'/' ? u'\\' : unit;
    EXPECT_EQ(CreateDirectory(drive.c_str(), nullptr), c.result);
    EXPECT_EQ(server_->Exists(c.name), c.result == 0);
    if (c.result == 0) {
      const std::string relative(c.name);
      std::filesystem::remove(server_->DiskPath(relative));
    }
  }
}

TEST_F(NamespaceChangesTest, FoldersAreMadeOnTheNasAndInTheCache) {
  EXPECT_EQ(CreateDirectory(u"\\", nullptr), 0);
  EXPECT_EQ(CreateDirectory(u"\\made", nullptr), 0);
  EXPECT_TRUE(server_->Exists("made"));
  EXPECT_TRUE(CacheHas("/made"));
  EXPECT_TRUE(IsFolder(Directories().Lookup(u"/made", nullptr)));
  // Known to the listing: refused without asking the NAS.
  EXPECT_EQ(CreateDirectory(u"\\made", nullptr), -183);
  EXPECT_EQ(CreateDirectory(u"\\made\\inner", nullptr), 0);
  EXPECT_TRUE(server_->Exists("made/inner"));

  // Refused by the NAS: the cache folder made for it goes again.
  server_->PutFolder("ro");
  server_->MakeReadOnly("ro");
  EXPECT_EQ(CreateDirectory(u"\\ro\\denied", nullptr), -1);
  EXPECT_FALSE(server_->Exists("ro/denied"));
  EXPECT_FALSE(CacheHas("/ro/denied"));
}

TEST_F(NamespaceChangesTest, RenamesMoveFilesAndFoldersOnTheNas) {
  server_->PutFolder("Docs");
  server_->PutFile("Docs/a.txt", "a");
  server_->PutFolder("tree");
  server_->PutFile("tree/inner.txt", "inner");
  server_->PutFolder("elsewhere");

  // A change of letter case only is a rename like any other.
  EXPECT_EQ(Rename(u"\\Docs\\a.txt", u"\\Docs\\A.TXT", FALSE), 0);
  EXPECT_EQ(server_->ListFolder("Docs"), std::vector<std::string>{"A.TXT"});
  EXPECT_TRUE(IsBlank(Directories().Lookup(u"/Docs/a.txt", nullptr)));
  EXPECT_EQ(Rename(u"\\Docs\\A.TXT", u"\\Docs\\a.txt", FALSE), 0);
  EXPECT_EQ(server_->ListFolder("Docs"), std::vector<std::string>{"a.txt"});

  EXPECT_EQ(Rename(u"\\Docs\\a.txt", u"\\elsewhere\\b.txt", FALSE), 0);
  EXPECT_FALSE(server_->Exists("Docs/a.txt"));
  EXPECT_EQ(server_->ReadFile("elsewhere/b.txt"), "a");
  EXPECT_TRUE(IsBlank(Directories().Lookup(u"/Docs/a.txt", nullptr)));
  EXPECT_FALSE(IsBlank(Directories().Lookup(u"/elsewhere/b.txt", nullptr)));
  EXPECT_TRUE(CacheHas("/elsewhere/b.txt"));
  EXPECT_FALSE(CacheHas("/Docs/a.txt"));

  EXPECT_EQ(Rename(u"\\tree", u"\\moved", FALSE), 0);
  EXPECT_EQ(server_->ReadFile("moved/inner.txt"), "inner");
  EXPECT_FALSE(server_->Exists("tree"));
}

TEST_F(NamespaceChangesTest, ARenameOntoAnExistingNameShowsTheNewContent) {
  server_->PutFile("old.txt", "the old target");
  server_->PutFile("new.tmp", "the saved content");
  // The target's bytes are in memory from an earlier read.
  EXPECT_EQ(ReadThroughNewHandle(u"\\old.txt"), "the old target");
  EXPECT_EQ(Rename(u"\\new.tmp", u"\\old.txt", TRUE), 0);
  EXPECT_EQ(server_->ReadFile("old.txt"), "the saved content");
  EXPECT_FALSE(server_->Exists("new.tmp"));
  // The same range as before comes from the new content.
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\old.txt", GENERIC_READ, OPEN_EXISTING, &info), 0);
  int result = -1;
  EXPECT_EQ(Read(u"\\old.txt", &info, 0, 14, &result), "the saved cont");
  Close(u"\\old.txt", &info);
}

TEST_F(NamespaceChangesTest, ARefusedRenameNeverCarriesAnotherFilesCacheCopy) {
  server_->PutFolder("ro");
  server_->PutFile("ro/a.txt", "a");
  server_->PutFile("ro/b.txt", "b");
  server_->MakeReadOnly("ro");
  // b.txt's cache copy holds what was written to it.
  std::filesystem::create_directories(CacheFile("/ro"));
  testing::WriteFileBytes(CacheFile("/ro/b.txt"), "b's own bytes");

  // Not open in the table: nothing is moved locally, nothing moved back.
  DOKAN_FILE_INFO info{};
  EXPECT_EQ(MoveFile(u"\\ro\\a.txt", u"\\ro\\b.txt", TRUE, &info), -1);
  EXPECT_EQ(testing::ReadFileBytes(CacheFile("/ro/b.txt")), "b's own bytes");
  EXPECT_FALSE(CacheHas("/ro/a.txt"));

  // Open: the local move is made and undone.
  EXPECT_EQ(Rename(u"\\ro\\a.txt", u"\\ro\\c.txt", FALSE), -1);
  EXPECT_TRUE(CacheHas("/ro/a.txt"));
  EXPECT_FALSE(CacheHas("/ro/c.txt"));
  EXPECT_EQ(server_->ListFolder("ro"),
            (std::vector<std::string>{"a.txt", "b.txt"}));
}

// A handle of a name that a rename moves away may end after the rename has
// moved its cache copy (the kernel's release of a closed file comes late,
// and a program renames a file right after closing it or setting its time):
// it ends without touching the NAS, whose name is the rename's.
TEST_F(NamespaceChangesTest, AHandleEndedAfterItsNameMovedDeletesNothing) {
  enum class Use { kRead, kWriteAndFlush, kSetTime };
  struct Case {
    const char* name;
    Use use;
    const char* content;  // on the NAS under the new name afterwards
  };
  const Case cases[] = {
      {"read", Use::kRead, "before"},
      {"written", Use::kWriteAndFlush, "written and flushed"},
      {"timed", Use::kSetTime, "before"},
  };
  for (const Case& c : cases) {
    server_->PutFile(std::string(".") + c.name + ".tmp", "before");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string(".") + c.name + ".tmp";
    const std::string to = std::string(c.name) + ".txt";
    const std::u16string fromName = u"\\" + Utf8ToUtf16(from);
    const std::u16string toName = u"\\" + Utf8ToUtf16(to);
    const int deletesBefore = Commands("DELE");

    DOKAN_FILE_INFO info{};
    if (c.use == Use::kWriteAndFlush) {
      ASSERT_EQ(Open(fromName, GENERIC_WRITE, OPEN_EXISTING, &info), 0);
      ASSERT_EQ(Write(fromName, &info, 0, c.content), 0);
      ASSERT_EQ(FlushFileBuffers(fromName.c_str(), &info), 0);
    } else if (c.use == Use::kSetTime) {
      ASSERT_EQ(Open(fromName, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, &info), 0);
      FILETIME time{0x5d2a0000, 0x01d9a000};
      ASSERT_EQ(SetFileTime(fromName.c_str(), nullptr, nullptr, &time, &info),
                0);
    } else {
      ASSERT_EQ(Open(fromName, GENERIC_READ, OPEN_EXISTING, &info), 0);
    }
    ASSERT_EQ(Rename(fromName, toName, TRUE), 0);
    Close(fromName, &info);

    EXPECT_EQ(Commands("DELE"), deletesBefore);
    EXPECT_EQ(server_->ReadFile(to), c.content);
    EXPECT_FALSE(server_->Exists(from));
  }
}

// `rmdir` lists the folder just before its delete is approved (the drive
// host does): that listing, emptied since only through the drive, serves
// the approval; a folder whose listing still shows a name is asked again.
TEST_F(NamespaceChangesTest, AFolderJustListedEmptyIsApprovedWithoutAListing) {
  server_->PutFolder("e");
  server_->PutFile("e/last", "l");
  server_->PutFolder("f");
  server_->PutFile("f/x", "x");
  DOKAN_FILE_INFO list{};
  ASSERT_EQ(FindFiles(u"\\e", nullptr, &list), 0);
  ASSERT_EQ(FindFiles(u"\\f", nullptr, &list), 0);
  DOKAN_FILE_INFO file{};
  ASSERT_EQ(Open(u"\\e\\last", DELETE, OPEN_EXISTING, &file), 0);
  ASSERT_EQ(DeleteEntry(u"\\e\\last", &file), 0);
  file.DeleteOnClose = 1;
  Close(u"\\e\\last", &file);
  ASSERT_FALSE(server_->Exists("e/last"));
  const int listings = Commands("STAT") + Commands("LIST");

  DOKAN_FILE_INFO folder{};
  folder.IsDirectory = 1;
  EXPECT_EQ(DeleteEntry(u"\\e", &folder), 0);
  EXPECT_EQ(Commands("STAT") + Commands("LIST"), listings);
  EXPECT_EQ(DeleteEntry(u"\\f", &folder), -145);
  EXPECT_EQ(Commands("STAT") + Commands("LIST"), listings + 1);
}

TEST_F(NamespaceChangesTest, DeletesOfFilesAndEmptyFoldersAreApproved) {
  server_->PutFolder("empty");
  server_->PutFolder("full");
  server_->PutFile("full/x", "x");
  server_->PutFile("file", "f");
  DOKAN_FILE_INFO file{};
  DOKAN_FILE_INFO folder{};
  folder.IsDirectory = 1;
  EXPECT_EQ(DeleteEntry(u"\\file", &file), 0);
  EXPECT_EQ(DeleteEntry(u"\\empty", &folder), 0);
  // Removing a folder never takes along what its remover left in it. A
  // folder named in another letter case is another folder, which the NAS
  // does not have: not approved either.
  EXPECT_EQ(DeleteEntry(u"\\full", &folder), -145);
  EXPECT_EQ(DeleteEntry(u"\\FULL", &folder), -1);
  EXPECT_TRUE(server_->Exists("full/x"));
  // A folder whose contents cannot be learnt is not approved either.
  server_->Stop();
  EXPECT_EQ(DeleteEntry(u"\\empty", &folder), -1);
}

TEST_F(NamespaceChangesTest, ANewEndOfFileNeedsAHandle) {
  for (ULONG64 context : {ULONG64{0}, ~ULONG64{0}}) {
    DOKAN_FILE_INFO info{};
    info.Context = context;
    EXPECT_EQ(SetEndOfFile(u"\\x", 10, &info), -1);
  }
  EXPECT_EQ(SetAllocationSize(u"\\x", 10, nullptr), 0);
}

}  // namespace
}  // namespace tessory
