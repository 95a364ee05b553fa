// The write road end to end: a real mount of the drive in this process, the
// ordinary tools run against it, and the server's disk as the judge.
//
// The upload of a written file runs at the kernel's flush, which close(2)
// waits for; the checks of the server's disk still poll (bounded), so that
// they hold for the release's work as well.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "platform/dokan/session_loop.h"
#include "testing/trickle_peer.h"

namespace tessory {
namespace {

// The write road on each kind of FTP server that NAS boxes ship.
class EveryServerDriveTest
    : public MountedDriveTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, EveryServerDriveTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(EveryServerDriveTest, CopiesOfEverySizeLandWhole) {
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
TEST_P(EveryServerDriveTest, ChangesInPlaceReachTheNas) {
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

TEST_P(EveryServerDriveTest, AnEditorsSaveReplacesTheFile) {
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

TEST_P(EveryServerDriveTest, FoldersAndNamesChangeOnTheNas) {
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

TEST_P(EveryServerDriveTest, RemovingATreeRemovesItOnTheNasAndInTheCache) {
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
TEST_P(EveryServerDriveTest, AnUploadCutOffByTheServerReachesItWhenItIsBack) {
  const std::string source =
      Local("big.src", testing::PatternBytes(200 << 20, 13));
  std::thread copy(
      [&] { Sh("cp " + Quote(source) + " " + Quote(OnDrive("big.bin"))); });
  // The upload runs while cp closes the file, under a temporary name:
  // freeze the server during it, then end it.
  auto temporaryName = [&] {
    for (const std::string& name : server_->ListFolder("")) {
      if (name.rfind(".tessory-upload-", 0) == 0) return name;
    }
    return std::string();
  };
  const bool uploading = Soon(
      [&] {
        const std::string name = temporaryName();
        return !name.empty() &&
               std::filesystem::file_size(server_->DiskPath(name)) > 0;
      },
      60000);
  server_->Pause();
  server_->Stop();
  copy.join();
  ASSERT_TRUE(uploading);
  // The file the open made is empty, and never holds a part of the copy.
  EXPECT_EQ(std::filesystem::file_size(server_->DiskPath("big.bin")), 0u);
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
  EXPECT_EQ(temporaryName(), "");  // the cut upload's leftover went
  EXPECT_TRUE(SameFiles(source, OnDrive("big.bin")));
}

TEST_P(EveryServerDriveTest, AnUploadARefusingFolderRejectsIsKeptAndTold) {
  server_->PutFolder("ro");
  server_->PutFile("ro/file.txt", "old");
  server_->MakeReadOnly("ro/file.txt");
  server_->MakeReadOnly("ro");
  const std::string source = Local("new.txt", "new content");
  // cp learns of it from close(2).
  EXPECT_NE(Sh("cp " + Quote(source) + " " + Quote(OnDrive("ro/file.txt")) +
               " 2>/dev/null"),
            0);
  EXPECT_TRUE(Soon([&] { return sink_.Count(WM_UPLOAD_FAILED) == 1; }));
  EXPECT_EQ(server_->ReadFile("ro/file.txt"), "old");
  EXPECT_TRUE(KeptAs(u"/ro/file.txt", "new content"));
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("ro/file.txt")), "new content");
}

// The modification time of a file in whole seconds, or -1.
int64_t ModifiedSeconds(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// Times set on the drive (the test server sets them with MDTM) reach the
// NAS, show on the drive, and stay through later listings of the folder,
// which give them to the minute or the day only.
TEST_F(MountedDriveTest, FileTimesSetOnTheDriveReachTheNas) {
  server_->PutFile("old.txt", "old");
  constexpr int64_t kSet = 1577934245;   // 2020-01-02 03:04:05 UTC
  constexpr int64_t kKept = 1557126489;  // 2019-05-06 07:08:09 UTC
  const std::string source = Local("kept.bin", testing::PatternBytes(200000));
  ASSERT_EQ(Sh("touch -d '2019-05-06 07:08:09.123456789 UTC' " + Quote(source)),
            0);
  const std::string touch = "touch -d '2020-01-02 03:04:05 UTC' ";
  ASSERT_EQ(Sh(touch + Quote(OnDrive("old.txt"))), 0);
  ASSERT_EQ(Sh(touch + Quote(OnDrive("new.txt"))), 0);
  // cp sets the time on the open file before closing it: the upload that
  // follows must not replace it.
  ASSERT_EQ(Sh("cp -p " + Quote(source) + " " + Quote(OnDrive("kept.bin"))), 0);
  EXPECT_TRUE(ServerMatchesSoon("kept.bin", source));

  const std::pair<const char*, int64_t> expected[] = {
      {"old.txt", kSet}, {"new.txt", kSet}, {"kept.bin", kKept}};
  for (const auto& [name, time] : expected) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(
        Soon([&] { return ModifiedSeconds(server_->DiskPath(name)) == time; }));
    // The kernel may keep what it saw before the upload for a second.
    EXPECT_TRUE(Soon([&] { return ModifiedSeconds(OnDrive(name)) == time; }));
  }
  // A listing of the folder, then the times again.
  ASSERT_EQ(Sh("ls -l " + Quote(drive_) + " >/dev/null"), 0);
  for (const auto& [name, time] : expected) {
    EXPECT_EQ(ModifiedSeconds(OnDrive(name)), time) << name;
  }
  EXPECT_EQ(server_->ReadFile("old.txt"), "old");
  EXPECT_EQ(server_->ReadFile("new.txt"), "");
}

// rsync -a writes each file under a temporary name, sets its time and
// renames it: a second run over an unchanged folder finds every file as it
// left it and sends nothing.
TEST_F(MountedDriveTest, ASecondRsyncOfAnUnchangedFolderSendsNothing) {
  const std::string from = dir_.Sub("from");
  std::filesystem::create_directories(from + "/sub");
  testing::WriteFileBytes(from + "/empty", "");
  testing::WriteFileBytes(from + "/b.bin", testing::PatternBytes(100000, 5));
  testing::WriteFileBytes(from + "/sub/c.txt", "c");
  ASSERT_EQ(Sh("touch -d '2021-03-04 05:06:07.891 UTC' " + Quote(from) +
               "/empty " + Quote(from) + "/sub/c.txt"),
            0);
  const std::string rsync = "rsync -a --itemize-changes --stats " +
                            Quote(from + "/") + " " +
                            Quote(OnDrive("to") + "/");
  std::string output;
  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  EXPECT_NE(output.find("Number of regular files transferred: 3"),
            std::string::npos)
      << output;
  for (const char* name : {"empty", "b.bin", "sub/c.txt"}) {
    const std::string relative = std::string("to/") + name;
    EXPECT_TRUE(ServerMatchesSoon(relative, from + "/" + name)) << name;
    EXPECT_EQ(ModifiedSeconds(server_->DiskPath(relative)),
              ModifiedSeconds(from + "/" + name))
        << name;
  }

  ASSERT_EQ(ShOutput(rsync, &output), 0) << output;
  EXPECT_NE(output.find("Number of regular files transferred: 0"),
            std::string::npos)
      << output;
  // Not a file is itemized as changed (">f" sent, ".f" attributes).
  EXPECT_EQ(output.find("f."), std::string::npos) << output;
}

// cp into a folder: a new file costs commands on pooled connections, never a
// listing of the folder (which would grow with it). A file the drive has
// just made empty is stored straight to its name; one that held content
// goes through a temporary name and a rename, as does a second upload.
TEST_F(MountedDriveTest, NewFilesInAFolderCostNoListingOfIt) {
  server_->PutFolder("dest");
  server_->PutFile("dest/old.txt", "old");
  ASSERT_EQ(Sh("ls " + Quote(OnDrive("dest")) + " >/dev/null"), 0);
  const int lists = Commands("LIST");
  const int renames = Commands("RNFR");
  const int logins = Logins();

  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string source =
        Local(name, testing::PatternBytes(4096 + i, static_cast<uint32_t>(i)));
    ASSERT_EQ(Sh("cp " + Quote(source) + " " + Quote(OnDrive("dest/" + name))),
              0);
    EXPECT_TRUE(SameFiles(source, server_->DiskPath("dest/" + name))) << i;
  }
  EXPECT_EQ(Commands("LIST"), lists);
  EXPECT_EQ(Commands("RNFR"), renames);
  if (Session().reuseFtpConnections) {
    EXPECT_LE(Logins() - logins,
              static_cast<int>(Session().ftpConnectionLimit));
  }

  // cp -p sets the time while the file is open: the upload sets it on the
  // NAS and need not read the NAS's own time back.
  struct Case {
    const char* what;
    const char* cp;
    const char* name;
    int renames;    // RNFR commands the copy makes
    int timeReads;  // MDTM commands that read a time
  };
  const Case cases[] = {
      {"over a file that was there", "cp", "old.txt", 1, 1},
      {"a second time over a new file", "cp", "f0", 1, 1},
      {"a new file again", "cp", "g", 0, 1},
      {"a new file with its time", "cp -p", "h", 0, 0},
      {"over a file with its time", "cp -p", "old.txt", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = Local("src", c.what);
    ASSERT_EQ(Sh("touch -d '2021-03-04 05:06:07' " + Quote(source)), 0);
    const int renamesBefore = Commands("RNFR");
    const int readsBefore = Commands("MDTM /");
    const std::string target = std::string("dest/") + c.name;
    ASSERT_EQ(Sh(std::string(c.cp) + " " + Quote(source) + " " +
                 Quote(OnDrive(target))),
              0);
    EXPECT_EQ(server_->ReadFile(target), c.what);
    EXPECT_EQ(Commands("RNFR") - renamesBefore, c.renames);
    EXPECT_EQ(Commands("MDTM /") - readsBefore, c.timeReads);
    EXPECT_EQ(testing::ReadFileBytes(OnDrive(target)), c.what);
    if (std::string(c.cp) == "cp -p") {
      EXPECT_EQ(ModifiedSeconds(server_->DiskPath(target)),
                ModifiedSeconds(source));
      EXPECT_EQ(ModifiedSeconds(OnDrive(target)), ModifiedSeconds(source));
    }
  }
  for (const std::string& name : server_->ListFolder("dest")) {
    EXPECT_NE(name.rfind(".tessory-upload-", 0), 0u) << name;
  }
}

// Folders made and names moved through the drive are known to it without
// listing their folders again: a tree copied and reshaped costs no listing,
// and after parts of it are removed the drive shows what the server has.
TEST_F(MountedDriveTest, ChangesMadeThroughTheDriveCostNoListing) {
  ASSERT_EQ(Sh("ls " + Quote(OnDrive("")) + " >/dev/null"), 0);
  const int lists = Commands("LIST");
  const std::string source = Local("src", "twelve bytes");
  const std::string steps[] = {
      "mkdir -p a/b/c a/d",
      "cp " + Quote(source) + " a/b/c/f",
      "cp " + Quote(source) + " a/b/g",
      "mv a/b a/e",
      "mv a/e/c/f a/d/f2",
      "mv a/e/g a/d/f2",
  };
  for (const std::string& step : steps) {
    ASSERT_EQ(Sh("cd " + Quote(OnDrive("")) + " && " + step), 0) << step;
  }
  EXPECT_EQ(Commands("LIST"), lists);
  // rm reads each folder it empties (a/e twice), and a folder is removed
  // only once listings show it empty (the host's, the drive's); no walk of
  // a folder found empty. What it removed is gone from the drive at once.
  ASSERT_EQ(Sh("cd " + Quote(OnDrive("")) + " && rm -r a/e && mkdir a/e"), 0);
  EXPECT_LE(Commands("LIST") - lists, 7);
  // What the drive shows, to the server's disk.
  std::string onDrive, onServer;
  ASSERT_EQ(ShOutput("cd " + Quote(OnDrive("a")) +
                         " && find . -type f -printf '%p f %s\\n' -o -printf "
                         "'%p %y\\n' | sort",
                     &onDrive),
            0);
  ASSERT_EQ(ShOutput("cd " + Quote(server_->DiskPath("a")) +
                         " && find . -type f -printf '%p f %s\\n' -o -printf "
                         "'%p %y\\n' | sort",
                     &onServer),
            0);
  EXPECT_EQ(onDrive, onServer);
  for (const char* gone : {"a/b", "a/e/c", "a/e/c/f", "a/e/g", "a/b/c/f"}) {
    struct stat st;
    EXPECT_NE(stat(OnDrive(gone).c_str(), &st), 0) << gone;
  }
}

// A name another client removed is gone from the drive once a listing of
// its folder no longer shows it, even when asked for by name.
TEST_F(MountedDriveTest, ANameRemovedBehindTheDriveGoesWithTheNextListing) {
  server_->PutFolder("dest/sub");
  server_->PutFile("dest/x", "x");
  server_->PutFile("dest/sub/y", "y");
  server_->PutFile("dest/kept", "k");
  ASSERT_EQ(Sh("ls -R " + Quote(OnDrive("dest")) + " >/dev/null"), 0);
  std::filesystem::remove(server_->DiskPath("dest/x"));
  std::filesystem::remove_all(server_->DiskPath("dest/sub"));
  ASSERT_EQ(Sh("ls " + Quote(OnDrive("dest")) + " >/dev/null"), 0);
  // Past the kernel's own memory of the names.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  struct stat st;
  EXPECT_NE(stat(OnDrive("dest/x").c_str(), &st), 0);
  EXPECT_NE(stat(OnDrive("dest/sub").c_str(), &st), 0);
  EXPECT_NE(stat(OnDrive("dest/sub/y").c_str(), &st), 0);
  EXPECT_EQ(stat(OnDrive("dest/kept").c_str(), &st), 0);
}

// A file and a folder removed through the drive and then put back on the
// NAS by another client open again under their names, with the new content.
TEST_F(MountedDriveTest, NamesRemovedThroughTheDriveAndPutBackOpenAgain) {
  server_->PutFolder("dest/sub");
  server_->PutFile("dest/x", "first");
  server_->PutFile("dest/sub/y", "first y");
  ASSERT_EQ(testing::ReadFileBytes(OnDrive("dest/x")), "first");
  ASSERT_EQ(testing::ReadFileBytes(OnDrive("dest/sub/y")), "first y");
  ASSERT_EQ(Sh("rm -r " + Quote(OnDrive("dest/x")) + " " +
               Quote(OnDrive("dest/sub"))),
            0);
  server_->PutFolder("dest/sub");
  server_->PutFile("dest/x", "second");
  server_->PutFile("dest/sub/y", "second y");
  ASSERT_EQ(Sh("ls -R " + Quote(OnDrive("dest")) + " >/dev/null"), 0);
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("dest/x")), "second");
  EXPECT_EQ(testing::ReadFileBytes(OnDrive("dest/sub/y")), "second y");
}

// A NAS that keeps answering a request a line at a time, never to an end,
// cannot hold the unmount: after a grace the waits on it are ended.
TEST_F(MountedDriveTest, AnUnmountEndsWhileARequestWaitsOnTheNas) {
  testing::TricklingPeer peer({.verb = "CWD"});
  Session().ftpPort = peer.port();
  std::thread lister(
      [&] { Sh("ls " + Quote(OnDrive("folder")) + " >/dev/null 2>&1"); });
  ASSERT_TRUE(Soon([&] { return peer.trickles() > 0; }));
  const auto start = std::chrono::steady_clock::now();
  Unmount();
  const auto took = std::chrono::steady_clock::now() - start;
  lister.join();
  // The call's own deadline is a minute away.
  EXPECT_LT(took, std::chrono::milliseconds(drive_host::kUnmountGraceMs) +
                      std::chrono::seconds(10));
  EXPECT_EQ(result_.load(), DOKAN_SUCCESS);
}

}  // namespace
}  // namespace tessory
