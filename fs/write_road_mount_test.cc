// The write road end to end: a real mount of the drive in this process, the
// ordinary tools run against it, and the server's disk as the judge.
#include <filesystem>
#include <thread>

#include "fs/drive_mount_test_support.h"

namespace tessory {
namespace {

TEST_F(MountedDriveTest, CopiesOfEverySizeLandWhole) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1} << 20,
                      size_t{100} << 20}) {
    SCOPED_TRACE(size);
    const std::string name = "copy" + std::to_string(size);
    const std::string source =
        Local(name, testing::PatternBytes(size, static_cast<uint32_t>(size)));
    ASSERT_EQ(Sh("cp " + Quote(source) + " " + Quote(OnDrive(name))), 0);
    EXPECT_TRUE(ServerMatchesSoon(name, source));
    EXPECT_TRUE(CacheCopyEmptySoon(name));
    EXPECT_TRUE(Soon(
        [&] { return std::filesystem::file_size(OnDrive(name)) == size; }));
    EXPECT_TRUE(SameFiles(source, OnDrive(name)));
  }
}

// Each change is made the same way to a local copy and to the drive's file;
// the server must end up with the local result, and reads through the drive
// show it while the writing handle is still open and after it is closed.
TEST_F(MountedDriveTest, ChangesInPlaceReachTheNas) {
  const std::string base = testing::PatternBytes(300000, 11);
  struct Case {
    const char* what;
    // A command on the file $F, run with the file also open as fd 3.
    const char* command;
  };
  const Case cases[] = {
      {"write at an offset",
       "printf 'NEW BYTES' | dd of=\"$F\" bs=1 seek=70000 conv=notrunc "
       "status=none"},
      {"cut shorter, then write",
       "truncate -s 1000 \"$F\" && printf 'end' >> \"$F\""},
      {"grown, then written",
       "truncate -s 400000 \"$F\" && printf 'past' | dd of=\"$F\" bs=1 "
       "seek=350000 conv=notrunc status=none"},
      {"cut to 0, then written",
       "truncate -s 0 \"$F\" && printf 'fresh' >> \"$F\""},
      {"appended", "printf 'one' >> \"$F\" && printf 'two' >> \"$F\""},
  };
  // A name of its own for each case, all on the NAS before the drive lists
  // the folder.
  auto nameOf = [](size_t number) {
    return "doc" + std::to_string(number) + ".bin";
  };
  for (size_t number = 0; number < std::size(cases); ++number) {
    server_->PutFile(nameOf(number), base);
  }
  for (size_t number = 0; number < std::size(cases); ++number) {
    const Case& c = cases[number];
    SCOPED_TRACE(c.what);
    const std::string name = nameOf(number);
    const std::string expected = Local("expected", base);
    ASSERT_EQ(Sh(std::string("F=") + Quote(expected) + "; " + c.command +
                 " && printf 'X' | dd of=\"$F\" bs=1 conv=notrunc status=none"),
              0);

    // The same, then a read while fd 3 still holds the file open and has
    // written through it.
    const std::string script = std::string("F=") + Quote(OnDrive(name)) +
                               "; exec 3<>\"$F\"; " + c.command +
                               " && printf 'X' >&3 && cat \"$F\" > " +
                               Quote(dir_.Sub("while-open")) + "; exec 3>&-";
    ASSERT_EQ(Sh(script), 0);
    EXPECT_TRUE(SameFiles(expected, dir_.Sub("while-open")));
    EXPECT_TRUE(ServerMatchesSoon(name, expected));
    EXPECT_TRUE(SameFiles(expected, OnDrive(name)));
  }
}

TEST_F(MountedDriveTest, AnEditorsSaveReplacesTheFile) {
  server_->PutFile("notes.txt", "the first version\n");
  const std::string script =
      "cd " + Quote(drive_) +
      " && printf 'the second version\\n' > notes.txt.new && sync "
      "notes.txt.new && mv notes.txt.new notes.txt";
  ASSERT_EQ(Sh(script), 0);
  const std::string expected = Local("notes", "the second version\n");
  EXPECT_TRUE(ServerMatchesSoon("notes.txt", expected));
  EXPECT_FALSE(server_->Exists("notes.txt.new"));
  EXPECT_TRUE(SameFiles(expected, OnDrive("notes.txt")));
}

TEST_F(MountedDriveTest, FoldersAndNamesChangeOnTheNas) {
  server_->PutFile("a.txt", "a");
  server_->PutFile("target.txt", "old target");
  ASSERT_EQ(Sh("cd " + Quote(drive_) +
               " && mkdir made && mkdir made/inner && rmdir made/inner"),
            0);
  EXPECT_TRUE(server_->Exists("made"));
  EXPECT_FALSE(server_->Exists("made/inner"));

  ASSERT_EQ(Sh("cd " + Quote(drive_) + " && mv a.txt made/b.txt"), 0);
  EXPECT_EQ(server_->ReadFile("made/b.txt"), "a");
  EXPECT_FALSE(server_->Exists("a.txt"));
  ASSERT_EQ(Sh("cd " + Quote(drive_) + " && mv made moved"), 0);
  EXPECT_EQ(server_->ReadFile("moved/b.txt"), "a");

  ASSERT_EQ(Sh("cd " + Quote(drive_) + " && mv moved/b.txt target.txt"), 0);
  EXPECT_EQ(server_->ReadFile("target.txt"), "a");
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("target.txt")), "a");

  // The recycle bin of the reported Windows is never made.
  EXPECT_NE(Sh("mkdir " + Quote(OnDrive("$RECYCLE.BIN")) + " 2>/dev/null"), 0);
  EXPECT_FALSE(server_->Exists("$RECYCLE.BIN"));
  // A folder that still holds something is not removed by rmdir.
  server_->PutFile("moved/keep.txt", "k");
  EXPECT_NE(Sh("rmdir " + Quote(OnDrive("moved")) + " 2>/dev/null"), 0);
  EXPECT_TRUE(server_->Exists("moved"));
}

TEST_F(MountedDriveTest, RemovingATreeRemovesItOnTheNasAndInTheCache) {
  server_->PutFolder("tree");
  server_->PutFile("tree/a.txt", "a");
  server_->PutFolder("tree/sub");
  server_->PutFile("tree/sub/b.txt", "b");
  server_->PutFolder("tree/sub/deeper");
  server_->PutFile("tree/sub/deeper/c.txt", "c");
  server_->PutFolder("tree/empty");
  ASSERT_EQ(Sh("cat " + Quote(OnDrive("tree/sub/b.txt")) + " >/dev/null"), 0);
  // Written and removed at once: the upload of the close comes first, the
  // removal after it, and the file does not come back.
  ASSERT_EQ(Sh("cd " + Quote(drive_) +
               " && printf 'data' > tree/new.txt && mv tree/new.txt "
               "tree/renamed.txt && rm tree/renamed.txt"),
            0);
  EXPECT_FALSE(server_->Exists("tree/new.txt"));
  EXPECT_FALSE(server_->Exists("tree/renamed.txt"));
  ASSERT_EQ(Sh("rm -r " + Quote(OnDrive("tree"))), 0);
  EXPECT_FALSE(server_->Exists("tree"));
  EXPECT_FALSE(std::filesystem::exists(CacheFile("/tree")));
  EXPECT_FALSE(std::filesystem::exists(OnDrive("tree")));
}

// Nothing written is lost when the server goes away during the upload: the
// content outlives an unmount and a remount and reaches the NAS once it is
// back.
TEST_F(MountedDriveTest, AnUploadCutOffByTheServerReachesItWhenItIsBack) {
  const std::string source =
      Local("big.src", testing::PatternBytes(200 << 20, 13));
  std::thread copy(
      [&] { Sh("cp " + Quote(source) + " " + Quote(OnDrive("big.bin"))); });
  // The upload runs once cp has closed the file: freeze the server during
  // it, then end it.
  const bool uploading = Soon(
      [&] {
        return server_->Exists("big.bin") &&
               std::filesystem::file_size(server_->DiskPath("big.bin")) > 0;
      },
      60000);
  server_->Pause();
  server_->Stop();
  copy.join();
  ASSERT_TRUE(uploading);
  EXPECT_TRUE(Soon([] { return !ListPending().empty(); }, 60000));
  EXPECT_TRUE(Soon([&] { return sink_.Count(WM_UPLOAD_FAILED) > 0; }));

  Unmount();
  EXPECT_FALSE(std::filesystem::exists(CacheFile("/big.bin")));
  ASSERT_TRUE(Mount());  // the server is still away: it stays kept
  ASSERT_EQ(ListPending().size(), 1u);

  ASSERT_TRUE(server_->Start());
  EXPECT_EQ(RetryPendingUploads(), 0);
  EXPECT_TRUE(SameFiles(source, server_->DiskPath("big.bin")));
  EXPECT_TRUE(ListPending().empty());
  EXPECT_TRUE(SameFiles(source, OnDrive("big.bin")));
}

TEST_F(MountedDriveTest, AnUploadARefusingFolderRejectsIsKeptAndTold) {
  server_->PutFolder("ro");
  server_->PutFile("ro/file.txt", "old");
  server_->MakeReadOnly("ro/file.txt");
  server_->MakeReadOnly("ro");
  const std::string source = Local("new.txt", "new content");
  ASSERT_EQ(Sh("cp " + Quote(source) + " " + Quote(OnDrive("ro/file.txt"))), 0);
  EXPECT_TRUE(Soon([&] { return sink_.Count(WM_UPLOAD_FAILED) == 1; }));
  EXPECT_EQ(server_->ReadFile("ro/file.txt"), "old");
  EXPECT_TRUE(KeptAs(u"/ro/file.txt", "new content"));
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("ro/file.txt")), "new content");
}

}  // namespace
}  // namespace tessory
