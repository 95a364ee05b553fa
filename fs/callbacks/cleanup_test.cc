// Cleanup's uploads, called as the drive host calls the callbacks, with the
// server's disk as the judge.
#include <sys/stat.h>

#include <filesystem>

#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/table/open_file_table.h"
#include "fs/testing/write_road_test_support.h"

namespace tessory {
namespace {

// One change made through a handle: bytes written at an offset, or a new
// end of file.
struct Change {
  bool cut = false;
  int64_t offset = 0;
  std::string bytes;
};

Change W(int64_t offset, std::string bytes) {
  return Change{false, offset, std::move(bytes)};
}
Change Cut(int64_t length) { return Change{true, length, {}}; }

// What the file must be after `changes`, made on `base` in order.
std::string Apply(std::string file, const std::vector<Change>& changes) {
  for (const Change& change : changes) {
    const size_t at = static_cast<size_t>(change.offset);
    if (change.cut) {
      file.resize(at, '\0');
      continue;
    }
    if (file.size() < at + change.bytes.size()) {
      file.resize(at + change.bytes.size(), '\0');
    }
    file.replace(at, change.bytes.size(), change.bytes);
  }
  return file;
}

class CleanupTest : public WriteRoadTest {
 protected:
  static int Make(const std::u16string& name, DOKAN_FILE_INFO* info,
                  const std::vector<Change>& changes) {
    for (const Change& change : changes) {
      const int result = change.cut
                             ? SetEndOfFile(name.c_str(), change.offset, info)
                             : Write(name, info, change.offset, change.bytes);
      if (result != 0) return result;
    }
    return 0;
  }
};

// A new file in a folder the drive made costs one store at its close and
// the question of its time: no empty file at the create, no look-up of the
// name, no listing. One closed with nothing written is an empty file.
TEST_F(CleanupTest, ANewFileInAFolderTheDriveMadeIsOneStore) {
  ASSERT_EQ(RefreshParentDirectory(u"/made"), 0);  // the top folder, listed
  DOKAN_FILE_INFO folder{};
  folder.IsDirectory = 1;
  ASSERT_EQ(CreateDirectory(u"\\made", &folder), 0);
  const int commands = LogCount("FTP command");
  const int stores = Commands("STOR");
  const struct {
    const char* name;
    DWORD disposition;
    size_t size;
  } cases[] = {{"a.txt", CREATE_NEW, 10},
               {"b.txt", CREATE_ALWAYS, 70000},
               {"c.txt", OPEN_ALWAYS, 1},
               {"empty", CREATE_NEW, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string drive = u"\\made\\" + Utf8ToUtf16(c.name);
    const std::string bytes = testing::PatternBytes(c.size, 7);
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(drive, kReadWrite, c.disposition, &info), 0);
    EXPECT_FALSE(server_->Exists(std::string("made/") + c.name));
    ASSERT_EQ(WriteAll(drive, &info, bytes), 0);
    // As the drive host ends a handle: close(2)'s flush, then the release.
    ASSERT_EQ(FlushFileBuffers(drive.c_str(), &info), 0);
    Close(drive, &info);
    EXPECT_EQ(server_->ReadFile(std::string("made/") + c.name), bytes);
  }
  EXPECT_EQ(Commands("STOR"), stores + 4);
  // A passive port, the store and the file's time, for each (where no
  // login comes between).
  if (Session().reuseFtpConnections) {
    EXPECT_LE(LogCount("FTP command"), commands + 3 * 4);
  }
}

TEST_F(CleanupTest, CreatedFilesReachTheNasWholeAndLeaveAnEmptyCacheCopy) {
  const size_t sizes[] = {0, 1, 65536, 1000000};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "new" + std::to_string(size) + ".bin";
    const std::u16string drive = u"\\" + Utf8ToUtf16(name);
    const std::string bytes = testing::PatternBytes(size, size + 1);
    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(drive, kReadWrite, CREATE_ALWAYS, &info), 0);
    ASSERT_EQ(WriteAll(drive, &info, bytes), 0);
    Close(drive, &info);

    EXPECT_TRUE(server_->Exists(name));
    EXPECT_EQ(server_->ReadFile(name), bytes);
    EXPECT_EQ(CacheCopySize("/" + name), 0);
    const RemoteEntry entry =
        Directories().Lookup(u"/" + Utf8ToUtf16(name), nullptr);
    EXPECT_EQ(EntrySize(entry), static_cast<int64_t>(size));
    EXPECT_EQ(ReadThroughNewHandle(drive), bytes);
  }
  // A whole-file upload reports progress, one report per block sent.
  int blocks = 0;
  for (size_t size : sizes) blocks += static_cast<int>((size + 65535) / 65536);
  EXPECT_EQ(sink_.Count(WM_TRANSFER_PROGRESS), blocks);
  EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 0);
}

TEST_F(CleanupTest, InPlaceChangesAreReplayedInOrderOnTheNasCopy) {
  const std::string base = testing::PatternBytes(200000, 3);
  struct Case {
    const char* what;
    std::vector<Change> changes;
  };
  const Case cases[] = {
      {"bytes 100..199 rewritten", {W(100, std::string(100, 'x'))}},
      {"cut shorter", {Cut(150)}},
      {"cut to 0, then 100 bytes", {Cut(0), W(0, std::string(100, 'a'))}},
      {"write, cut, write",
       {W(1000, std::string(5000, 'b')), Cut(3000), W(2500, "tail")}},
      {"grown, then written past the old end",
       {Cut(300000), W(250000, std::string(70000, 'c'))}},
      {"a write past the end leaves zeros", {W(210000, "after a gap")}},
      {"appended", {W(200000, "more"), W(200004, " and more")}},
      {"cut to 0 only", {Cut(0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->PutFile("doc.bin", base);
    ResetForConnection();
    sink_.Clear();
    const std::string expected = Apply(base, c.changes);

    DOKAN_FILE_INFO info{};
    ASSERT_EQ(Open(u"\\doc.bin", kReadWrite, OPEN_EXISTING, &info), 0);
    ASSERT_EQ(Make(u"\\doc.bin", &info, c.changes), 0);
    // Reads see what was written before the close ...
    EXPECT_EQ(ReadBack(u"\\doc.bin", &info), expected);
    Close(u"\\doc.bin", &info);

    EXPECT_EQ(server_->ReadFile("doc.bin"), expected);
    EXPECT_EQ(CacheCopySize("/doc.bin"), 0);
    // The time shown after the upload is the NAS's own (whole seconds),
    // which later listings agree with; one made up from this machine's
    // clock would move when the folder is listed again (editors take that
    // for a change behind their back).
    const FILETIME shown =
        Directories().Lookup(u"/doc.bin", nullptr).ftLastWriteTime;
    const uint64_t ticks =
        (uint64_t{shown.dwHighDateTime} << 32) | shown.dwLowDateTime;
    struct stat onDisk {};
    ASSERT_EQ(stat(server_->DiskPath("doc.bin").c_str(), &onDisk), 0);
    EXPECT_EQ(ticks, (static_cast<uint64_t>(onDisk.st_mtime) + 11644473600ULL) *
                         10000000ULL);
    // ... and after it, from the NAS.
    EXPECT_EQ(ReadThroughNewHandle(u"\\doc.bin"), expected);
    // One progress report per block sent.
    const int blocks = static_cast<int>((expected.size() + 65535) / 65536);
    EXPECT_EQ(sink_.Count(WM_TRANSFER_PROGRESS), blocks);
    if (blocks > 0) {
      const TransferProgressValues progress = Progress().Get();
      EXPECT_EQ(progress.path, u"/doc.bin");
      EXPECT_EQ(progress.total, static_cast<int64_t>(expected.size()));
      EXPECT_EQ(progress.sent, static_cast<int64_t>(expected.size()));
    }
  }
}

TEST_F(CleanupTest, AFileOnlyReadUploadsNothing) {
  server_->PutFile("read.txt", "unchanged");
  const int uploads = LogCount("OK UPLOAD");
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\read.txt", kReadWrite, OPEN_EXISTING, &info), 0);
  EXPECT_EQ(ReadBack(u"\\read.txt", &info), "unchanged");
  Close(u"\\read.txt", &info);
  EXPECT_EQ(LogCount("OK UPLOAD"), uploads);
  EXPECT_EQ(server_->ReadFile("read.txt"), "unchanged");
}

// Content that cannot reach the NAS is kept, the user is told, and it is
// sent once the NAS takes it again.
TEST_F(CleanupTest, ARefusedUploadIsKeptAndSentWhenTheNasTakesIt) {
  server_->PutFolder("locked");
  server_->PutFile("locked/a.txt", "old");
  server_->MakeReadOnly("locked/a.txt");
  server_->MakeReadOnly("locked");
  const std::string bytes = testing::PatternBytes(300000, 9);

  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\locked\\a.txt", kReadWrite, TRUNCATE_EXISTING, &info), 0);
  ASSERT_EQ(WriteAll(u"\\locked\\a.txt", &info, bytes), 0);
  Close(u"\\locked\\a.txt", &info);

  EXPECT_EQ(server_->ReadFile("locked/a.txt"), "old");
  EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 1);
  const std::vector<UploadFailure> failures = TakeUploadFailures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].remotePath, u"/locked/a.txt");
  EXPECT_TRUE(failures[0].kept);
  EXPECT_TRUE(KeptAs(u"/locked/a.txt", bytes));
  // Reads through the drive still see what was written.
  EXPECT_EQ(ReadThroughNewHandle(u"\\locked\\a.txt"), bytes);

  // Still refused: the next cleanup of the name tries again and keeps it.
  sink_.Clear();
  ReadThroughNewHandle(u"\\locked\\a.txt");
  EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 1);
  EXPECT_TRUE(KeptAs(u"/locked/a.txt", bytes));

  namespace fs = std::filesystem;
  fs::permissions(server_->DiskPath("locked"), fs::perms::owner_all,
                  fs::perm_options::add);
  fs::permissions(server_->DiskPath("locked/a.txt"), fs::perms::owner_write,
                  fs::perm_options::add);
  EXPECT_EQ(RetryPendingUploads(), 0);
  EXPECT_EQ(server_->ReadFile("locked/a.txt"), bytes);
  PendingEntry entry;
  EXPECT_FALSE(FindPending(u"/locked/a.txt", &entry));
  EXPECT_EQ(CacheCopySize("/locked/a.txt"), 0);
  EXPECT_EQ(ReadThroughNewHandle(u"\\locked\\a.txt"), bytes);
}

// The server ends while files are closed: nothing written is lost, and what
// the later changes made is laid over what was kept.
TEST_F(CleanupTest, ChangesMadeWhileTheServerIsDownReachItWhenItIsBack) {
  const std::string base = testing::PatternBytes(150000, 4);
  server_->PutFile("merge.bin", base);
  server_->PutFile("whole.bin", "old whole");
  DOKAN_FILE_INFO merge{};
  DOKAN_FILE_INFO whole{};
  ASSERT_EQ(Open(u"\\merge.bin", kReadWrite, OPEN_EXISTING, &merge), 0);
  ASSERT_EQ(Open(u"\\whole.bin", kReadWrite, TRUNCATE_EXISTING, &whole), 0);
  const std::vector<Change> first = {W(70000, "first change"), Cut(140000)};
  ASSERT_EQ(Make(u"\\merge.bin", &merge, first), 0);
  ASSERT_EQ(Write(u"\\whole.bin", &whole, 0, "new whole content"), 0);

  server_->Stop();
  Close(u"\\merge.bin", &merge);
  Close(u"\\whole.bin", &whole);
  EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 2);
  PendingEntry entry;
  ASSERT_TRUE(FindPending(u"/merge.bin", &entry));
  EXPECT_TRUE(entry.merged);  // the NAS copy could not be fetched to merge
  EXPECT_TRUE(KeptAs(u"/whole.bin", "new whole content"));

  // More changes while the server is still away go over the kept ones.
  const std::vector<Change> second = {W(10, "second"), W(139990, "end")};
  ASSERT_EQ(Open(u"\\merge.bin", kReadWrite, OPEN_EXISTING, &merge), 0);
  ASSERT_EQ(Make(u"\\merge.bin", &merge, second), 0);
  Close(u"\\merge.bin", &merge);
  ASSERT_EQ(Open(u"\\whole.bin", kReadWrite, OPEN_EXISTING, &whole), 0);
  ASSERT_EQ(Write(u"\\whole.bin", &whole, 4, "NEW"), 0);
  Close(u"\\whole.bin", &whole);

  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(RetryPendingUploads(), 0);
  std::vector<Change> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(server_->ReadFile("merge.bin"), Apply(base, both));
  EXPECT_EQ(server_->ReadFile("whole.bin"), "new NEWle content");
  EXPECT_TRUE(ListPending().empty());
}

TEST_F(CleanupTest, DeletingAFileRemovesItEverywhereWithWhatWasKeptOfIt) {
  server_->PutFile("gone.txt", "bytes");
  server_->PutFolder("ro");
  server_->PutFile("ro/x.txt", "x");
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(Open(u"\\ro\\x.txt", kReadWrite, TRUNCATE_EXISTING, &info), 0);
  ASSERT_EQ(Write(u"\\ro\\x.txt", &info, 0, "kept"), 0);
  server_->Stop();  // the upload fails: the content is kept
  Close(u"\\ro\\x.txt", &info);
  ASSERT_TRUE(KeptAs(u"/ro/x.txt", "kept"));
  ASSERT_TRUE(server_->Start());
  server_->MakeReadOnly("ro/x.txt");

  for (const char16_t* name : {u"\\gone.txt", u"\\ro\\x.txt"}) {
    DOKAN_FILE_INFO del{};
    ASSERT_EQ(Open(name, DELETE, OPEN_EXISTING, &del), 0);
    EXPECT_EQ(DeleteEntry(name, &del), 0);
    del.DeleteOnClose = 1;
    Close(name, &del);
  }
  EXPECT_FALSE(server_->Exists("gone.txt"));
  EXPECT_FALSE(std::filesystem::exists(CacheFile("/gone.txt")));
  // The file was read-only, its folder not: the user's delete goes through
  // and ends what was waiting to be sent.
  EXPECT_FALSE(server_->Exists("ro/x.txt"));
  PendingEntry entry;
  EXPECT_FALSE(FindPending(u"/ro/x.txt", &entry));
}

}  // namespace
}  // namespace tessory

namespace tessory {
namespace {

// Two handles of one file: the one that stays open made its changes first,
// another handle changed the file after it and was closed (its upload
// reaches the NAS first). Reads meanwhile and the NAS at the end show the
// changes in the order they were made.
TEST_F(CleanupTest, ChangesOfTwoHandlesReachTheNasInTheOrderMade) {
  const std::string base = "0123456789";
  struct Case {
    const char* what;
    std::vector<Change> first;  // through the handle that stays open
    DWORD laterDisposition;     // the other handle's open
    std::vector<Change> later;
    std::vector<Change> last;  // through the first handle again
  };
  const Case cases[] = {
      {"grown, then cut by the other",
       {Cut(500)},
       OPEN_EXISTING,
       {Cut(100)},
       {}},
      {"written, then emptied by the other, then written again",
       {W(4, "abcdef")},
       TRUNCATE_EXISTING,
       {},
       {W(2, "B")}},
      {"written past the end, then cut by the other",
       {W(20, "far")},
       OPEN_EXISTING,
       {Cut(15), W(0, "x")},
       {W(1, "y")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->PutFile("two.bin", base);
    ResetForConnection();
    std::vector<Change> all = c.first;
    if (c.laterDisposition == TRUNCATE_EXISTING) all.push_back(Cut(0));
    all.insert(all.end(), c.later.begin(), c.later.end());
    const std::string afterLater = Apply(base, all);
    all.insert(all.end(), c.last.begin(), c.last.end());
    const std::string expected = Apply(base, all);

    DOKAN_FILE_INFO held{};
    ASSERT_EQ(Open(u"\\two.bin", kReadWrite, OPEN_EXISTING, &held), 0);
    ASSERT_EQ(Make(u"\\two.bin", &held, c.first), 0);
    DOKAN_FILE_INFO other{};
    ASSERT_EQ(Open(u"\\two.bin", kReadWrite, c.laterDisposition, &other), 0);
    ASSERT_EQ(Make(u"\\two.bin", &other, c.later), 0);
    Close(u"\\two.bin", &other);
    EXPECT_EQ(ReadBack(u"\\two.bin", &held), afterLater);
    ASSERT_EQ(Make(u"\\two.bin", &held, c.last), 0);
    EXPECT_EQ(ReadBack(u"\\two.bin", &held), expected);
    Close(u"\\two.bin", &held);
    EXPECT_EQ(server_->ReadFile("two.bin"), expected);
    EXPECT_EQ(ReadThroughNewHandle(u"\\two.bin"), expected);
  }
}

}  // namespace
}  // namespace tessory
