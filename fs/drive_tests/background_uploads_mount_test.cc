// Background uploads on a real mount: a close returns once the content is
// kept on the local disk, the upload follows, and nothing written is lost
// or reordered meanwhile. Most cases run against a server that takes
// uploads slowly, so that uploads are seen queued and under way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "testing/file_exerciser.h"

namespace tessory {
namespace {

class BackgroundUploadsTest : public MountedDriveTest {
 protected:
  // A program's write of a whole file, and its read of one.
  static bool WriteWhole(const std::string& path, const std::string& bytes,
                         int flags) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | flags, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) ==
                         static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
  }
  static std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void SetUp() override {
    MountedDriveTest::SetUp();
    Session().backgroundUploads = true;
  }
  void TearDown() override {
    MountedDriveTest::TearDown();
    const MountSession defaults;
    Session().backgroundUploads = defaults.backgroundUploads;
    Session().backgroundQueueFiles = defaults.backgroundQueueFiles;
    Session().backgroundQueueBytes = defaults.backgroundQueueBytes;
  }

  // A folder and a file in it that the server refuses to change.
  void PutReadOnly(const std::string& folder, const std::string& name) {
    server_->PutFolder(folder);
    server_->PutFile(folder + "/" + name, "old");
    server_->MakeReadOnly(folder + "/" + name);
    server_->MakeReadOnly(folder);
  }
  void MakeWritable(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      std::filesystem::permissions(server_->DiskPath(name),
                                   std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
    }
  }
  bool NothingKeptSoon(const std::u16string& path) {
    return Soon([&] {
      PendingEntry entry;
      return !FindPending(path, &entry);
    });
  }
};

// 20,000 bytes a second: a file of 60,000 bytes takes three seconds.
class SlowNasBackgroundTest : public BackgroundUploadsTest {
 protected:
  std::vector<std::string> ServerConfig() const override {
    return {"local_max_rate=20000"};
  }
};

TEST_F(SlowNasBackgroundTest, CloseReturnsWithTheContentKeptAndReadable) {
  // Ten seconds at the server's rate: more than one of its reads.
  const std::string bytes = testing::PatternBytes(200000, 1);
  const std::string local = Local("a.bin", bytes);
  ASSERT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive("a.bin"))), 0);
  // The close has returned long before the server could confirm the file
  // (its bytes may reach the server's disk at once: the rate holds back
  // the confirmation): the content is kept on the local disk until then,
  // and the drive shows it.
  EXPECT_TRUE(KeptAs(u"/a.bin", bytes));
  EXPECT_TRUE(SameFiles(local, OnDrive("a.bin")));
  EXPECT_EQ(std::filesystem::file_size(OnDrive("a.bin")), bytes.size());
  EXPECT_TRUE(ServerMatchesSoon("a.bin", local));
  EXPECT_TRUE(NothingKeptSoon(u"/a.bin"));
  EXPECT_TRUE(SameFiles(local, OnDrive("a.bin")));
}

TEST_F(SlowNasBackgroundTest, RenamesAndDeletesComeAfterTheQueuedUploads) {
  const std::string bytes = testing::PatternBytes(40000, 2);
  const std::string local = Local("r.bin", bytes);
  for (const char* name : {"one.bin", "two.bin", "gone.bin"}) {
    ASSERT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive(name))), 0);
  }
  EXPECT_GT(BackgroundQueueNow().waiting, 0u);
  ASSERT_EQ(
      Sh("mv " + Quote(OnDrive("two.bin")) + " " + Quote(OnDrive("moved.bin"))),
      0);
  ASSERT_EQ(Sh("rm " + Quote(OnDrive("gone.bin"))), 0);
  EXPECT_TRUE(ServerMatchesSoon("one.bin", local));
  EXPECT_TRUE(ServerMatchesSoon("moved.bin", local));
  EXPECT_FALSE(server_->Exists("two.bin"));
  EXPECT_FALSE(server_->Exists("gone.bin"));
  EXPECT_TRUE(Soon([] { return BackgroundQueueNow().waiting == 0; }));
  EXPECT_FALSE(server_->Exists("gone.bin"));
  EXPECT_EQ(ListPending().size(), 0u);
  EXPECT_EQ(TempNamesOnServer(), 0);
}

TEST_F(SlowNasBackgroundTest, TheLastOfTwoClosesOfANameWins) {
  const std::string first = testing::PatternBytes(40000, 3);
  const std::string second = testing::PatternBytes(30000, 4);
  const std::string firstLocal = Local("first.bin", first);
  const std::string secondLocal = Local("second.bin", second);
  ASSERT_EQ(Sh("cp " + Quote(firstLocal) + " " + Quote(OnDrive("f.bin"))), 0);
  ASSERT_EQ(Sh("cp " + Quote(secondLocal) + " " + Quote(OnDrive("f.bin"))), 0);
  EXPECT_TRUE(SameFiles(secondLocal, OnDrive("f.bin")));
  EXPECT_TRUE(Soon([] { return BackgroundQueueNow().waiting == 0; }));
  EXPECT_TRUE(ServerMatchesSoon("f.bin", secondLocal));
  EXPECT_TRUE(NothingKeptSoon(u"/f.bin"));
}

// An append to a file whose whole content is still queued (an edit in
// place, merged at its close after the queued uploads of the name), then its
// time set: reads and the NAS give the content and the appended bytes.
TEST_F(SlowNasBackgroundTest, AnAppendFollowsTheQueuedContentOfItsFile) {
  struct Case {
    const char* name;
    bool onNas;    // the NAS had a file of the name before
    int rewrites;  // whole contents closed before the last one
  };
  const Case cases[] = {
      {"new.bin", false, 0}, {"old.bin", true, 0}, {"again.bin", true, 2}};
  const std::string content = testing::PatternBytes(8008, 5);
  const std::string more = testing::PatternBytes(902, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onNas) server_->PutFile(c.name, testing::PatternBytes(9000, 7));
    for (int i = 0; i < c.rewrites; ++i) {
      ASSERT_TRUE(
          WriteWhole(OnDrive(c.name), testing::PatternBytes(100, i), O_TRUNC));
    }
    ASSERT_TRUE(WriteWhole(OnDrive(c.name), content, O_TRUNC));
    ASSERT_TRUE(WriteWhole(OnDrive(c.name), more, O_APPEND));
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, OnDrive(c.name).c_str(), times, 0), 0);
    EXPECT_TRUE(ReadWhole(OnDrive(c.name)) == content + more);
  }
  EXPECT_TRUE(Soon([] { return BackgroundQueueNow().waiting == 0; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(
        Soon([&] { return server_->ReadFile(c.name) == content + more; }));
    EXPECT_TRUE(ReadWhole(OnDrive(c.name)) == content + more);
  }
}

TEST_F(SlowNasBackgroundTest, AFullQueueHoldsTheNextClose) {
  Session().backgroundQueueFiles = 2;
  std::atomic<bool> copying{true};
  std::atomic<uint32_t> most{0};
  std::thread watch([&] {
    while (copying.load()) {
      const uint32_t waiting = BackgroundQueueNow().waiting;
      if (waiting > most.load()) most.store(waiting);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const std::string local = Local("q.bin", testing::PatternBytes(20000, 5));
  for (int i = 0; i < 5; ++i) {
    const std::string name = "q" + std::to_string(i) + ".bin";
    EXPECT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive(name))), 0);
  }
  copying.store(false);
  watch.join();
  EXPECT_LE(most.load(), 2u);
  EXPECT_GE(most.load(), 1u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(ServerMatchesSoon("q" + std::to_string(i) + ".bin", local));
  }
}

TEST_F(BackgroundUploadsTest, FsyncReportsTheFailureThatCloseLeavesKept) {
  PutReadOnly("ro", "f.txt");
  const std::string local = Local("f.txt", "refused at first");
  // The close returns once the content is kept.
  EXPECT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive("ro/f.txt"))), 0);
  EXPECT_TRUE(KeptAs(u"/ro/f.txt", "refused at first"));
  // An fsync waits for the upload, which the server refuses.
  EXPECT_NE(Sh("dd if=" + Quote(local) + " of=" + Quote(OnDrive("ro/f.txt")) +
               " conv=fsync status=none 2>/dev/null"),
            0);
  EXPECT_EQ(server_->ReadFile("ro/f.txt"), "old");
  EXPECT_TRUE(KeptAs(u"/ro/f.txt", "refused at first"));
  EXPECT_EQ(Sh("cat " + Quote(OnDrive("ro/f.txt")) + " >/dev/null"), 0);
  // After its tries, the background upload tells the user it is kept.
  EXPECT_TRUE(Soon([] { return !TakeUploadFailures().empty(); }, 30000));
  MakeWritable({"ro", "ro/f.txt"});
  StartResendingKept();  // as the front ends do once the drive is mounted
  EXPECT_TRUE(ServerHasSoon("ro/f.txt", "refused at first", 30000));
  EXPECT_TRUE(NothingKeptSoon(u"/ro/f.txt"));
  StopResendingKept();
}

TEST_F(BackgroundUploadsTest, AFailedUploadIsTriedAgainWhileMounted) {
  PutReadOnly("ro", "g.txt");
  const std::string local = Local("g.txt", "sent on a later try");
  EXPECT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive("ro/g.txt"))), 0);
  // The first try fails; a later one, after a pause, finds the server
  // willing.
  EXPECT_TRUE(Soon([&] { return Commands("STOR") >= 1; }));
  MakeWritable({"ro", "ro/g.txt"});
  EXPECT_TRUE(ServerHasSoon("ro/g.txt", "sent on a later try", 20000));
  EXPECT_TRUE(NothingKeptSoon(u"/ro/g.txt"));
}

// A new name reaches the NAS with its first upload: no empty file at the
// create, and the upload goes straight to the name.
TEST_F(BackgroundUploadsTest, ANewFileIsOneStore) {
  const std::string local = Local("n.txt", "one store");
  const int stores = Commands("STOR");
  ASSERT_EQ(Sh("cp " + Quote(local) + " " + Quote(OnDrive("n.txt"))), 0);
  EXPECT_TRUE(ServerMatchesSoon("n.txt", local));
  EXPECT_TRUE(Soon([] { return BackgroundQueueNow().waiting == 0; }));
  EXPECT_EQ(Commands("STOR") - stores, 1);
  EXPECT_EQ(Commands("RNTO"), 0);
  // Nothing written is still a file.
  ASSERT_EQ(Sh("touch " + Quote(OnDrive("empty.txt"))), 0);
  EXPECT_TRUE(Soon([&] {
    return server_->Exists("empty.txt") &&
           server_->ReadFile("empty.txt").empty();
  }));
}

// A name created without its empty file and renamed while its handle is
// still open: the NAS gets the name, so that the rename has it to move.
TEST_F(BackgroundUploadsTest, ANewNameRenamedWhileOpenIsMovedOnTheNas) {
  ASSERT_EQ(
      Sh("sh -c 'exec 3>\"$1\"; mv \"$1\" \"$2\"; exec 3>&-' _ " +
         Quote(OnDrive("before.txt")) + " " + Quote(OnDrive("after.txt"))),
      0);
  EXPECT_TRUE(ServerHasSoon("after.txt", ""));
  EXPECT_FALSE(server_->Exists("before.txt"));
}

// A listing of the folder while written content is on its way (the
// upload queued behind a slow NAS, or a handle still open) shows the size
// reads see: the drive host hands the listing's sizes to the kernel, which
// takes them for files it knows, and a program's read would stop at the
// NAS's old size.
TEST_F(SlowNasBackgroundTest, AListingShowsWhatIsOnItsWay) {
  ASSERT_EQ(mkdir(OnDrive("w").c_str(), 0755), 0);
  server_->PutFile("old.bin", testing::PatternBytes(3617, 8));
  server_->PutFile("open.txt", "on the NAS\n");
  const std::string rewritten = testing::PatternBytes(60000, 9);
  const auto listed = [&](const std::string& folder) {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& item :
         std::filesystem::directory_iterator(OnDrive(folder))) {
      if (item.is_regular_file()) {
        sizes[item.path().filename().string()] = item.file_size();
      }
    }
    return sizes;
  };
  // Closed, the uploads queued: a new file, and a file the NAS has.
  ASSERT_TRUE(WriteWhole(OnDrive("w/new.bin"), rewritten, O_EXCL));
  ASSERT_TRUE(WriteWhole(OnDrive("old.bin"), rewritten, O_TRUNC));
  EXPECT_GT(BackgroundQueueNow().waiting, 0u);
  EXPECT_EQ(listed("w")["new.bin"], rewritten.size());
  EXPECT_EQ(listed("")["old.bin"], rewritten.size());
  EXPECT_EQ(ReadWhole(OnDrive("w/new.bin")), rewritten);
  EXPECT_EQ(ReadWhole(OnDrive("old.bin")), rewritten);
  // Still open for writing, without background uploads.
  Session().backgroundUploads = false;
  const int fd = open(OnDrive("open.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string more = "appended while open\n";
  EXPECT_EQ(write(fd, more.data(), more.size()),
            static_cast<ssize_t>(more.size()));
  EXPECT_EQ(listed("")["open.txt"], 11 + more.size());
  EXPECT_EQ(ReadWhole(OnDrive("open.txt")), "on the NAS\n" + more);
  ASSERT_EQ(close(fd), 0);
  EXPECT_TRUE(ServerMatchesSoon("w/new.bin", Local("n.bin", rewritten)));
  EXPECT_TRUE(ServerHasSoon("open.txt", "on the NAS\n" + more));
}

// The random exerciser (testing/file_exerciser.h) with background uploads:
// every read sees what the closes before it wrote while their uploads are
// queued or running, and the NAS ends holding the model.
TEST_F(BackgroundUploadsTest, RandomOperationsReadWhatWasWritten) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    const std::string name = "exercised" + std::to_string(seed) + ".bin";
    testing::ExerciseOptions options;
    options.path = OnDrive(name);
    options.seed = seed;
    options.operations = 120;
    options.maxSize = 600000;
    const testing::ExerciseResult result = testing::RunExercise(options);
    ASSERT_TRUE(result.passed) << testing::DescribeExercise(options, result);
    EXPECT_TRUE(Soon([&] {
      return BackgroundQueueNow().waiting == 0 && server_->Exists(name) &&
             server_->ReadFile(name) == result.model;
    })) << "seed "
        << seed;
  }
}

}  // namespace
}  // namespace tessory
