// Uploads that fail reach the program that wrote, and never leave the NAS
// with less than it had; nothing written is lost at an unmount. Through a
// real mount, with the ordinary tools, and the server's disk as the judge.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/transfer/temp_uploads.h"

namespace tessory {
namespace {

// A server whose disk holds 1 MiB.
class FullDiskTest : public MountedDriveTest {
 protected:
  uint64_t ServerDiskBytes() const override { return 1 << 20; }
};

TEST_F(FullDiskTest, AWriteThatDoesNotFitFailsAndKeepsTheOldFile) {
  const std::string old = testing::PatternBytes(200000, 1);
  server_->PutFile("old.bin", old);
  server_->PutFile("filler", testing::PatternBytes(600000, 2));
  const std::string copied = testing::PatternBytes(400000, 3);
  const std::string written = testing::PatternBytes(300000, 4);
  // Small enough to be stored straight to the name the copy makes.
  const std::string small = testing::PatternBytes(250000, 5);
  const std::string copySource = Local("copy.src", copied);
  const std::string ddSource = Local("dd.src", written);
  const std::string smallSource = Local("small.src", small);

  // cp learns of the failure from close(2), dd from fsync(2).
  EXPECT_NE(Sh("cp " + Quote(copySource) + " " + Quote(OnDrive("old.bin")) +
               " 2>/dev/null"),
            0);
  EXPECT_NE(Sh("dd if=" + Quote(ddSource) + " of=" + Quote(OnDrive("new.bin")) +
               " bs=65536 conv=fsync status=none 2>/dev/null"),
            0);
  EXPECT_NE(Sh("cp " + Quote(smallSource) + " " + Quote(OnDrive("small.bin")) +
               " 2>/dev/null"),
            0);

  // The NAS has what it had, and no leftovers take its space.
  EXPECT_EQ(server_->ReadFile("old.bin"), old);
  EXPECT_FALSE(server_->Exists("new.bin") &&
               server_->ReadFile("new.bin").size() > 0);
  EXPECT_EQ(server_->ReadFile("small.bin"), "");
  EXPECT_EQ(TempNamesOnServer(), 0);
  // The content waits in the pending store, the user is told, and the
  // drive shows what was written.
  EXPECT_TRUE(KeptAs(u"/old.bin", copied));
  EXPECT_TRUE(KeptAs(u"/new.bin", written));
  EXPECT_TRUE(KeptAs(u"/small.bin", small));
  EXPECT_GE(sink_.Count(WM_UPLOAD_FAILED), 3);
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("old.bin")), copied);

  // Once there is room, it arrives.
  std::filesystem::remove(server_->DiskPath("filler"));
  EXPECT_EQ(RetryPendingUploads(), 0);
  EXPECT_EQ(server_->ReadFile("old.bin"), copied);
  EXPECT_EQ(server_->ReadFile("new.bin"), written);
  EXPECT_EQ(server_->ReadFile("small.bin"), small);
  EXPECT_TRUE(ListPending().empty());
  EXPECT_EQ(TempNamesOnServer(), 0);
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("old.bin")), copied);
}

using UploadIntegrityTest = MountedDriveTest;

// The upload runs while close(2) waits: when close returns, the NAS has the
// file, and a whole upload reports its name and progress meanwhile.
TEST_F(UploadIntegrityTest, CloseReturnsWithTheFileOnTheNas) {
  const std::string bytes = testing::PatternBytes(3 << 20, 5);
  const std::string source = Local("src", bytes);
  ASSERT_EQ(Sh("cp " + Quote(source) + " " + Quote(OnDrive("copied.bin"))), 0);
  EXPECT_EQ(server_->ReadFile("copied.bin"), bytes);
  EXPECT_EQ(sink_.Count(WM_TRANSFER_PROGRESS), 48);
  const TransferProgressValues progress = Progress().Get();
  EXPECT_EQ(progress.path, u"/copied.bin");
  EXPECT_EQ(progress.total, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(progress.sent, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(TempNamesOnServer(), 0);
}

// What an upload cut short leaves on the NAS under a temporary name is
// removed at the next connect: only names of that form, and only those the
// journal noted.
TEST_F(UploadIntegrityTest, AnInterruptedUploadsLeftoverGoesAtTheNextConnect) {
  const std::u16string left = NewTempUploadPath(u"/doc.txt");
  ASSERT_TRUE(IsTempUploadName(left));
  ASSERT_TRUE(NoteTempUpload(left));
  LeaveTempUpload(left);  // as an upload whose server went away
  const std::string leftName = Utf16ToUtf8(left.substr(1));
  server_->PutFile(leftName, "half of it");
  // Of the same form but not ours: it stays.
  server_->PutFile(".tessory-upload-00000000000000ff.part", "someone's");

  Unmount();
  ASSERT_TRUE(Mount());
  EXPECT_FALSE(server_->Exists(leftName));
  EXPECT_TRUE(server_->Exists(".tessory-upload-00000000000000ff.part"));
  EXPECT_EQ(CountNotedTempUploads(), 0);
}

// A program keeps its file open with unsent changes while the drive is
// unmounted: the changes reach the NAS, or, when it cannot be reached, are
// kept and the user is told.
TEST_F(UploadIntegrityTest, AnUnmountSendsWhatOpenHandlesWrote) {
  struct Case {
    const char* what;
    bool serverUp;
  };
  for (const Case& c : {Case{"server up", true}, Case{"server down", false}}) {
    SCOPED_TRACE(c.what);
    if (!server_->running()) {
      ASSERT_TRUE(server_->Start());
    }
    if (!mounted_.joinable()) {
      ASSERT_TRUE(Mount());
    }
    sink_.Clear();
    server_->PutFile("held.txt", "the old content of the held file");
    const std::string created = testing::PatternBytes(150000, 6);

    // One file changed in place, one made new, both held open.
    const int inPlace = open(OnDrive("held.txt").c_str(), O_RDWR);
    ASSERT_GE(inPlace, 0);
    ASSERT_EQ(pwrite(inPlace, "NEW", 3, 4), 3);
    const int made =
        open(OnDrive("made.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, created.data(), created.size()),
              static_cast<ssize_t>(created.size()));

    if (!c.serverUp) server_->Stop();
    Unmount();
    close(inPlace);
    close(made);

    const std::string changed = "the NEW content of the held file";
    if (c.serverUp) {
      EXPECT_EQ(server_->ReadFile("held.txt"), changed);
      EXPECT_EQ(server_->ReadFile("made.bin"), created);
      EXPECT_TRUE(ListPending().empty());
      continue;
    }
    EXPECT_EQ(sink_.Count(WM_UPLOAD_FAILED), 2);
    ASSERT_EQ(ListPending().size(), 2u);
    EXPECT_TRUE(KeptAs(u"/made.bin", created));
    // Kept, they reach the NAS when it is back.
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(Mount());
    EXPECT_EQ(server_->ReadFile("held.txt"), changed);
    EXPECT_EQ(server_->ReadFile("made.bin"), created);
    EXPECT_TRUE(ListPending().empty());
  }
}

// Another process cuts or removes the cache file of a file being written:
// close(2) fails, the NAS is not given the short content as the file, and
// what the cache file still holds waits in the store for a resend.
TEST_F(UploadIntegrityTest, ACacheCopyCutBehindTheDrivesBackFailsTheClose) {
  struct Case {
    const char* name;
    bool removed;     // else cut to 1 MiB
    bool background;  // the setting that queues closed files' uploads
  };
  const std::string bytes = testing::PatternBytes(5 << 20, 7);
  for (const Case& c :
       {Case{"cut.bin", false, false}, Case{"gone.bin", true, false},
        Case{"queued.bin", false, true}}) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    Session().backgroundUploads = c.background;
    const int file =
        open(OnDrive(c.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      ASSERT_EQ(write(file, bytes.data() + at, 65536), 65536);
    }
    const std::string cache = CacheFile("/" + std::string(c.name));
    if (c.removed) {
      ASSERT_TRUE(std::filesystem::remove(cache));
    } else {
      std::filesystem::resize_file(cache, 1 << 20);
    }
    errno = 0;
    EXPECT_EQ(close(file), -1);
    EXPECT_EQ(errno, EIO);
    Session().backgroundUploads = false;

    const std::u16string path = u"/" + Utf8ToUtf16(c.name);
    EXPECT_FALSE(server_->Exists(c.name) && !server_->ReadFile(c.name).empty());
    EXPECT_EQ(TempNamesOnServer(), 0);
    EXPECT_GE(sink_.Count(WM_UPLOAD_FAILED), 1);
    if (c.removed) {
      PendingEntry kept;
      EXPECT_FALSE(FindPending(path, &kept));
    } else {
      EXPECT_TRUE(KeptAs(path, bytes.substr(0, 1 << 20)));
    }
  }
}

}  // namespace
}  // namespace tessory
