// The write road end to end: a real mount of the drive in this process, the
// ordinary tools run against it, and the server's disk as the judge.
//
// The host runs Cleanup on the kernel's release, which comes after close(2)
// has returned: every check of the server's disk after a tool ends polls
// (bounded) for the upload.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fs/callbacks.h"
#include "fs/open_file_table.h"
#include "fs/write_road_test_support.h"
#include "platform/dokan/dokan.h"

namespace tessory {
namespace {

constexpr char16_t kLetter = u'W';

// True when `done` holds within `milliseconds` (polled).
template <typename Done>
bool Soon(Done done, int milliseconds = 20000) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Runs a shell command line; answers its exit status.
int Sh(const std::string& command) {
  const int status = std::system(command.c_str());
  return status == -1 ? -1 : (status >> 8) & 0xFF;
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool SameFiles(const std::string& a, const std::string& b) {
  return Sh("cmp -s " + Quote(a) + " " + Quote(b)) == 0;
}

// On each kind of server NAS boxes ship.
class MountedDriveTest
    : public WriteRoadTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }

  void SetUp() override {
    WriteRoadTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(dir_.Sub("mnt"));
    DokanSetMountRoot(Utf8ToUtf16(dir_.Sub("mnt")).c_str());
    FillCallbackTable(&operations_);
    options_ = DOKAN_OPTIONS{};
    options_.Version = 600;
    options_.ThreadCount = 0;
    options_.Options = DOKAN_OPTION_KEEP_ALIVE;
    options_.MountPoint = u"W:\\";
    ASSERT_TRUE(Mount());
    drive_ = Utf16ToUtf8(DokanMountFolder(kLetter));
  }
  void TearDown() override {
    Unmount();
    WriteRoadTest::TearDown();
  }

  // As the front end mounts: the drive, then what was kept is sent again.
  bool Mount() {
    mounted_ =
        std::thread([this] { result_ = DokanMain(&options_, &operations_); });
    if (!Soon([] { return DokanIsDriveInUse(kLetter) != FALSE; }, 10000)) {
      return false;
    }
    RetryPendingUploads();
    return true;
  }
  // An ordinary unmount, and the table's ClearAll after it.
  void Unmount() {
    if (!mounted_.joinable()) return;
    DokanUnmount(kLetter);
    mounted_.join();
    if (result_ == DOKAN_SUCCESS) {
      TableRequest clear;
      CallTable(kClearAll, clear);
    }
  }

  std::string OnDrive(const std::string& relative) const {
    return drive_ + "/" + relative;
  }
  std::string Local(const std::string& name, const std::string& bytes) const {
    const std::string path = dir_.Sub(name);
    testing::WriteFileBytes(path, bytes);
    return path;
  }
  // The server's file equals the local file, soon.
  bool ServerMatchesSoon(const std::string& relative,
                         const std::string& localPath) const {
    return Soon([&] {
      return server_->Exists(relative) &&
             SameFiles(localPath, server_->DiskPath(relative));
    });
  }
  bool CacheCopyEmptySoon(const std::string& relative) const {
    return Soon([&] {
      return std::filesystem::exists(CacheFile("/" + relative)) &&
             std::filesystem::file_size(CacheFile("/" + relative)) == 0;
    });
  }

  DOKAN_OPERATIONS operations_{};
  DOKAN_OPTIONS options_{};
  std::atomic<int> result_{DOKAN_ERROR};
  std::thread mounted_;
  std::string drive_;
};

INSTANTIATE_TEST_SUITE_P(Kinds, MountedDriveTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(MountedDriveTest, CopiesOfEverySizeLandWhole) {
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
TEST_P(MountedDriveTest, ChangesInPlaceReachTheNas) {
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

TEST_P(MountedDriveTest, AnEditorsSaveReplacesTheFile) {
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

// A process whose image is named as the file manager's streams its copy to
// the NAS while it writes: the bytes are there before the copy ends, and
// the close sends nothing more.
TEST_P(MountedDriveTest, TheFileManagersCopyStreamsWhileItIsWritten) {
  const std::string bytes = testing::PatternBytes(8 << 20, 12);
  const std::string source = Local("stream.src", bytes);
  std::filesystem::copy_file("/bin/dd", dir_.Sub("explorer.exe"));
  const int uploads = server_->CountEvents(testing::FtpEvent::kUpload);
  // Half, a pause long enough to look at the server, then the rest.
  const std::string half = std::to_string(bytes.size() / 2);
  const std::string script =
      "( head -c " + half + " " + Quote(source) + "; sleep 3; tail -c +" +
      std::to_string(bytes.size() / 2 + 1) + " " + Quote(source) + " ) | " +
      Quote(dir_.Sub("explorer.exe")) +
      " of=" + Quote(OnDrive("streamed.bin")) +
      " bs=65536 iflag=fullblock status=none";
  std::thread copy([&] { EXPECT_EQ(Sh(script), 0); });
  EXPECT_TRUE(Soon(
      [&] {
        return server_->Exists("streamed.bin") &&
               std::filesystem::file_size(server_->DiskPath("streamed.bin")) >=
                   (1u << 20);
      },
      2500));
  copy.join();
  EXPECT_TRUE(ServerMatchesSoon("streamed.bin", source));
  EXPECT_TRUE(CacheCopyEmptySoon("streamed.bin"));
  // The empty file made at the open, and the stream.
  EXPECT_EQ(server_->CountEvents(testing::FtpEvent::kUpload), uploads + 2);
}

TEST_P(MountedDriveTest, FoldersAndNamesChangeOnTheNas) {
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

  // A change of letter case only is accepted and not carried out.
  EXPECT_EQ(Sh("cd " + Quote(drive_) + " && mv moved/b.txt moved/B.TXT"), 0);
  EXPECT_EQ(server_->ListFolder("moved"), std::vector<std::string>{"b.txt"});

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

TEST_P(MountedDriveTest, RemovingATreeRemovesItOnTheNasAndInTheCache) {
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
TEST_P(MountedDriveTest, AnUploadCutOffByTheServerReachesItWhenItIsBack) {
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

TEST_P(MountedDriveTest, AnUploadARefusingFolderRejectsIsKeptAndTold) {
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
