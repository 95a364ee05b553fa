// tessory-cli end to end: a real FTP server, a real mount, ordinary tools.
// What the drive reads is checked on each kind of server NAS boxes ship.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli_test_support.h"
#include "gtest/gtest.h"
#include "testing/ftp_server.h"
#include "testing/silent_peer.h"
#include "testing/temp_dir.h"

namespace tessory::cli {
namespace {

namespace stdfs = std::filesystem;
using testing::kFtpTestPassword;
using testing::kFtpTestUser;

// Wraps a path in single quotes so the temporary paths reach the Shell commands as one word each.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Seconds since 1970 a day ago, to the minute (listings of recent files
// carry minutes).
int64_t DayAgo() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Dividing before multiplying truncates to the minute: 1,700,000,030 s minus 86,400 is
  // 1,699,913,630, and /60*60 gives 1,699,913,580.
  return (std::chrono::duration_cast<std::chrono::seconds>(now).count() -
          86400) /
         60 * 60;
}

// Each test gets a fresh FTP server of ServerKind(), a temporary folder and at most one
// tessory-cli process that is running at a time.
class CliMountTest : public ::testing::Test {
 protected:
  // The kind of server: vsftpd unless a test says otherwise.
  virtual testing::FtpServerKind ServerKind() const {
    return testing::FtpServerKind::kVsftpd;
  }

  void SetUp() override {
    // ServerKind() is called in SetUp rather than in the constructor, so the override in
    // CliReadRoadTest takes effect.
    server_ = std::make_unique<testing::FtpServer>(ServerKind());
    ASSERT_TRUE(server_->Start());
  }

  // SIGTERM gives a running mount up to 20 s to end by itself; a folder still mounted after that
  // is detached so it does not outlive the test.
  void TearDown() override {
    if (cli_) {
      cli_->Signal(SIGTERM);
      cli_->Wait(20000);
      cli_.reset();
    }
    if (IsMountPoint(MountFolder())) {
      Shell("fusermount3 -u " + Quoted(MountFolder()) + " 2>/dev/null");
    }
  }

  std::string MountRoot() const { return dir_.Sub("mnt"); }
  std::string MountFolder() const { return dir_.Sub("mnt/X"); }
  std::string Cache() const { return dir_.Sub("cache"); }
  std::string OnDrive(const std::string& relative) const {
    return MountFolder() + "/" + relative;
  }

  // The positions are fixed: index 6 is the --drive value and index 10 the --cache value, and
  // refusal tests replace them by index.
  std::vector<std::string> MountArguments(const std::string& charset,
                                          uint16_t port) const {
    return {"mount",    "--server",   "127.0.0.1:" + std::to_string(port),
            "--user",   kFtpTestUser, "--drive",
            "X",        "--charset",  charset,
            "--cache",  Cache(),      "--mount-root",
            MountRoot()};
  }

  static std::vector<std::string> WithPassword(const std::string& password) {
    return {"TESSORY_PASSWORD=" + password};
  }

  // Mounts the server with tessory-cli in the background.
  ::testing::AssertionResult Mount(const std::string& charset = "utf-8") {
    cli_ = std::make_unique<CliProcess>(
        MountArguments(charset, server_->port()),
        WithPassword(kFtpTestPassword), dir_.path());
    return WaitUntilConnected();
  }

  // The drive is mounted and tessory-cli has said so.
  ::testing::AssertionResult WaitUntilConnected() {
    return WaitUntilConnectedAt(MountFolder());
  }
  ::testing::AssertionResult WaitUntilConnectedAt(const std::string& folder) {
    // The output is polled every 20 ms for up to 15 s for the connected line, and the folder is
    // then checked as a mount point too.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (cli_->Output().find("서버에 정상연결 됨") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure()
               << "not connected; output: " << cli_->Output()
               << " errors: " << cli_->Errors();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!IsMountPoint(folder)) {
      return ::testing::AssertionFailure() << "said connected, not mounted";
    }
    return ::testing::AssertionSuccess();
  }

  // `tessory-cli unmount`, and the mounting process ends with 0.
  void Unmount() {
    std::string out, err;
    // The lower-case x must still end the mount made with drive X.
    EXPECT_EQ(
        RunCliToEnd({"unmount", "--drive", "x", "--mount-root", MountRoot()},
                    {}, dir_.path(), &out, &err),
        0)
        << err;
    // Without a running mount there is nothing to wait for; the ASSERT stops this helper before
    // Wait would dereference an empty pointer.
    ASSERT_TRUE(cli_);
    EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
    EXPECT_FALSE(IsMountPoint(MountFolder()));
  }

  // The names in the cache folder (the program's marker aside).
  std::vector<std::string> CacheContents() const {
    std::vector<std::string> names;
    // The walk is recursive, so copies in subfolders count; the marker is skipped at any depth.
    for (const auto& entry : stdfs::recursive_directory_iterator(Cache())) {
      const std::string name = entry.path().filename().string();
      if (name != ".tessory-cache") names.push_back(name);
    }
    return names;
  }

  std::string Sha256(const std::string& path) {
    int status = -1;
    // sha256sum reads standard input and prints the digest followed by "  -"; the first 64
    // characters are the hex digest.
    std::string line = Shell("sha256sum < " + Quoted(path), &status);
    EXPECT_EQ(status, 0) << path;
    return line.substr(0, 64);
  }

  testing::TempDir dir_{"cli"};
  std::unique_ptr<testing::FtpServer> server_;
  std::unique_ptr<CliProcess> cli_;
};

// The read road on each kind of server.
class CliReadRoadTest
    : public CliMountTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  // Each instance takes its server kind from the parameter, so every read-road test runs once per
  // entry of kAllFtpServerKinds.
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, CliReadRoadTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(CliReadRoadTest, ListingShowsTheServersNamesSizesFoldersAndTimes) {
  server_->PutFile("a.txt", "0123456789");
  server_->PutFolder("docs/old");
  server_->PutFile("docs/old/deep.txt", std::string(70000, 'd'));
  const int64_t when = DayAgo();
  // Both files get the modification time from DayAgo, whole minutes, so stat's %Y must equal it
  // exactly.
  Shell("touch -m -d @" + std::to_string(when) + " " +
        Quoted(server_->DiskPath("a.txt")) + " " +
        Quoted(server_->DiskPath("docs/old/deep.txt")));
  ASSERT_TRUE(Mount());

  // A name in folders never listed is found by a path that goes straight to
  // it.
  int status = -1;
  // The deep file is reached by its full path before any of its folders has been listed, so a
  // direct lookup must work on its own.
  EXPECT_EQ(Shell("stat -c '%s %F %Y' " + Quoted(OnDrive("docs/old/deep.txt")),
                  &status),
            "70000 regular file " + std::to_string(when) + "\n");
  EXPECT_EQ(status, 0);

  const std::string root = Shell("ls -l " + Quoted(MountFolder()), &status);
  EXPECT_EQ(status, 0);
  // In ls -l, " 10 " is a.txt's size column.
  EXPECT_NE(root.find(" 10 "), std::string::npos) << root;
  EXPECT_NE(root.find("a.txt"), std::string::npos) << root;
  // The first line of ls -l is the total, so a line that starts with d after a newline is the docs
  // folder.
  EXPECT_NE(root.find("\nd"), std::string::npos) << root;  // docs: a folder
  EXPECT_EQ(Shell("stat -c '%s %F %Y' " + Quoted(OnDrive("a.txt"))),
            "10 regular file " + std::to_string(when) + "\n");
  EXPECT_EQ(Shell("stat -c '%F' " + Quoted(OnDrive("docs/old"))),
            "directory\n");
  EXPECT_EQ(Shell("ls " + Quoted(OnDrive("docs/old"))), "deep.txt\n");
  // A missing name must fail with ENOENT, which stat reports as "No such file".
  EXPECT_NE(Shell("stat " + Quoted(OnDrive("docs/none")) + " 2>&1", &status)
                .find("No such file"),
            std::string::npos);
  EXPECT_NE(status, 0);
  Unmount();
}

TEST_P(CliReadRoadTest, FilesReadBackEqualToTheServersAtEverySizeAndOffset) {
  // The sizes sit at 65536 and at 1024000, one below, at and one above each, plus an empty file
  // and a 100 MB one.
  const size_t sizes[] = {0,       1,       65535,   65536,   65537,
                          1023999, 1024000, 1024001, 3000000, 100000000};
  for (size_t size : sizes) {
    server_->PutFile("f" + std::to_string(size),
                     testing::PatternBytes(size, static_cast<uint32_t>(size)));
  }
  ASSERT_TRUE(Mount());
  for (size_t size : sizes) {
    const std::string name = "f" + std::to_string(size);
    SCOPED_TRACE(name);
    EXPECT_EQ(Sha256(OnDrive(name)), Sha256(server_->DiskPath(name)));
  }

  // Ranged reads across block and read-ahead edges, and at the end.
  const std::string bytes = testing::PatternBytes(3000000, 3000000);
  // Offsets fall on block and read-ahead edges, e.g. 1089536 is 1024000 plus 65536 and 1155071 is
  // 1024000 plus 131071. At 2999990 only 10 of the 5000 bytes exist, and at 3000000 the read is
  // empty, which matches substr.
  const int64_t offsets[] = {65535,   65536,   1023999, 1024000, 1089535,
                             1089536, 1155071, 2999990, 3000000};
  for (int64_t offset : offsets) {
    SCOPED_TRACE(offset);
    int status = -1;
    // skip_bytes and count_bytes make skip and count byte counts, and direct asks for O_DIRECT
    // reads.
    const std::string got =
        Shell("dd if=" + Quoted(OnDrive("f3000000")) +
                  " iflag=skip_bytes,count_bytes,direct bs=65536 skip=" +
                  std::to_string(offset) + " count=5000 status=none",
              &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(got, bytes.substr(offset, 5000));
  }
  Unmount();
}

TEST_P(CliReadRoadTest, KoreanNamesOfAUtf8NasAppearAndRead) {
  server_->PutFolder("\xEC\x82\xAC\xEC\xA7\x84");  // 사진
  server_->PutFile("\xEC\x82\xAC\xEC\xA7\x84/\xED\x95\x9C.txt", "utf8 nas");
  ASSERT_TRUE(Mount("utf-8"));
  EXPECT_EQ(Shell("ls " + Quoted(MountFolder())), "사진\n");
  EXPECT_EQ(Shell("cat " + Quoted(OnDrive("사진/한.txt"))), "utf8 nas");
  Unmount();
}

TEST_F(CliMountTest, KoreanNamesOfACp949NasAppearAndRead) {
  // The same names as in the UTF-8 test, stored in CP949 bytes; mounted with the euc-kr charset,
  // they must appear on the drive as the same UTF-8 names.
  server_->PutFolder("\xBB\xE7\xC1\xF8");  // 사진 in CP949
  server_->PutFile("\xBB\xE7\xC1\xF8/\xC7\xD1.txt", "cp949 nas");
  ASSERT_TRUE(Mount("euc-kr"));
  EXPECT_EQ(Shell("ls " + Quoted(MountFolder())), "사진\n");
  EXPECT_EQ(Shell("ls " + Quoted(OnDrive("사진"))), "한.txt\n");
  EXPECT_EQ(Shell("cat " + Quoted(OnDrive("사진/한.txt"))), "cp949 nas");
  Unmount();
}

// Letter case matters on the drive as on any Linux file system.
TEST_F(CliMountTest, AFolderSpelledInAnotherCaseIsAnotherFolder) {
  server_->PutFolder("docs/old");
  server_->PutFile("docs/old/x.txt", "x content");
  ASSERT_TRUE(Mount());
  EXPECT_EQ(Shell("cat " + Quoted(OnDrive("docs/old/x.txt"))), "x content");
  int status = -1;
  // The same path in another case is not found, and the mkdir below makes a second folder next to
  // docs on the server.
  Shell("ls " + Quoted(OnDrive("Docs/Old")) + " 2>&1", &status);
  EXPECT_NE(status, 0);
  Shell("mkdir " + Quoted(OnDrive("Docs")), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(server_->Exists("Docs"));
  EXPECT_TRUE(server_->Exists("docs/old/x.txt"));
  Unmount();
}

// The thumbnailers of the settings file's [drive] list cannot look at
// images; other programs, and those only in the default list that the
// file replaced, can.
TEST_F(CliMountTest, ThumbnailersOfTheSettingsCannotProbeImages) {
  server_->PutFile("one.png", "png one");
  server_->PutFile("two.PNG", "png two");
  server_->PutFile("notes.txt", "text");
  // The settings file is placed under a private XDG_CONFIG_HOME, so only this test's [drive] list
  // applies.
  stdfs::create_directories(dir_.Sub("config/tessory"));
  testing::WriteFileBytes(dir_.Sub("config/tessory/tessory.ini"),
                          "[drive]\nimage_probe_programs = my-thumbs\n");
  std::vector<std::string> environment = WithPassword(kFtpTestPassword);
  environment.push_back("XDG_CONFIG_HOME=" + dir_.Sub("config"));
  cli_ = std::make_unique<CliProcess>(MountArguments("utf-8", server_->port()),
                                      environment, dir_.path());
  ASSERT_TRUE(WaitUntilConnected());
  const std::string mine = dir_.Sub("my-thumbs");
  // Both programs are copies of stat that differ only in their file name, so any difference in
  // their results comes from the name.
  stdfs::copy_file("/usr/bin/stat", mine);
  const std::string standard = dir_.Sub("gdk-pixbuf-thumbnailer");
  stdfs::copy_file("/usr/bin/stat", standard);
  int status = -1;
  // A program named in the settings list must fail on a .png name.
  Shell(Quoted(mine) + " " + Quoted(OnDrive("one.png")) + " 2>&1", &status);
  EXPECT_NE(status, 0);
  // The same program on a name that is not an image succeeds.
  Shell(Quoted(mine) + " " + Quoted(OnDrive("notes.txt")), &status);
  EXPECT_EQ(status, 0);
  // gdk-pixbuf-thumbnailer is not in the list that the settings file set, so it reads even a .PNG
  // name.
  Shell(Quoted(standard) + " " + Quoted(OnDrive("two.PNG")), &status);
  EXPECT_EQ(status, 0);
  Unmount();
}

TEST_F(CliMountTest, VolumeAndTheEndOfTheMount) {
  server_->PutFile("a.txt", std::string(200000, 'a'));
  ASSERT_TRUE(Mount());
  const std::string statfs =
      Shell("stat -f -c '%b %S %a' " + Quoted(MountFolder()));
  uint64_t blocks = 0, blockSize = 0, available = 0;
  ASSERT_EQ(std::sscanf(statfs.c_str(), "%lu %lu %lu", &blocks, &blockSize,
                        &available),
            3)
      << statfs;
  // Both the total and the free space must come to 2^40 bytes, whatever block size is reported.
  EXPECT_EQ(blocks * blockSize, 1ULL << 40);
  EXPECT_EQ(available * blockSize, 1ULL << 40);
  // The mount's line in /proc/self/mounts must contain RAVUR.
  EXPECT_NE(Shell("grep " + Quoted(MountFolder()) + " /proc/self/mounts")
                .find("RAVUR"),
            std::string::npos);

  // What was opened left cache copies behind; the unmount empties the cache.
  Shell("cat " + Quoted(OnDrive("a.txt")) + " > /dev/null");
  // Reading a.txt must have left a copy in the cache before the unmount.
  EXPECT_FALSE(CacheContents().empty());
  const std::string outputBefore = cli_->Output();
  EXPECT_NE(outputBefore.find("서버와 연결 중"), std::string::npos);
  EXPECT_NE(outputBefore.find("서버에 정상연결 됨"), std::string::npos);
  Unmount();
  // After the unmount, the cache holds nothing but the marker.
  EXPECT_TRUE(CacheContents().empty());
  EXPECT_NE(cli_->Output().find("서버에 연결되지 않음"), std::string::npos);
}

TEST_F(CliMountTest, InterruptUnmountsAndEndsWithZero) {
  ASSERT_TRUE(Mount());
  cli_->Signal(SIGINT);
  EXPECT_EQ(cli_->Wait(20000), 0) << cli_->Errors();
  EXPECT_FALSE(IsMountPoint(MountFolder()));
  EXPECT_NE(cli_->Output().find("서버와 연결종료 중"), std::string::npos);
}

// The terminal closed (SIGHUP), the output's reader ended (SIGPIPE): the
// mount ends as it does at SIGTERM, and a file whose copy had returned just
// before reaches the NAS whole.
TEST_F(CliMountTest, HangupAndBrokenPipeEndTheMountWithoutLosingAFile) {
  // 20 MB is written for each signal, and every signal gets a fresh mount and a different file
  // name.
  const std::string bytes = testing::PatternBytes(20 * 1000 * 1000, 7);
  const std::string local = dir_.Sub("big.bin");
  testing::WriteFileBytes(local, bytes);
  for (int signal : {SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string name = "big-" + std::to_string(signal) + ".bin";
    ASSERT_TRUE(Mount());
    int status = -1;
    Shell("cp " + Quoted(local) + " " + Quoted(OnDrive(name)), &status);
    ASSERT_EQ(status, 0);
    cli_->Signal(signal);
    // Up to 60 s is allowed, because the mount must send the copied file before it ends.
    EXPECT_EQ(cli_->Wait(60000), 0) << cli_->Errors();
    EXPECT_FALSE(IsMountPoint(MountFolder()));
    EXPECT_NE(cli_->Output().find("서버와 연결종료 중"), std::string::npos);
    ASSERT_TRUE(stdfs::exists(server_->DiskPath(name)));
    // Byte-for-byte equality shows that the file reached the NAS whole, not just that it exists
    // there.
    EXPECT_TRUE(testing::ReadFileBytes(server_->DiskPath(name)) == bytes);
    cli_.reset();
  }
}

// Standard output is a pipe whose reader has gone: the first status line
// breaks it, and the mount ends as soon as it is up, leaving no dead mount.
TEST_F(CliMountTest, OutputIntoAPipeWithoutReaderEndsTheMount) {
  int ends[2];
  // O_CLOEXEC keeps these descriptors out of the programs that exec starts, except where
  // CliProcess passes ends[1] on.
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Closing the read end first means the child's first status line finds a pipe that has no
  // reader.
  close(ends[0]);
  cli_ = std::make_unique<CliProcess>(MountArguments("utf-8", server_->port()),
                                      WithPassword(kFtpTestPassword),
                                      dir_.path(), ends[1]);
  // The test's copy of the write end is closed, so the child's is the only one left.
  close(ends[1]);
  // Exit 0 shows that a broken standard output ends the mount in an orderly way rather than
  // killing the process.
  EXPECT_EQ(cli_->Wait(30000), 0) << cli_->Errors();
  EXPECT_FALSE(IsMountPoint(MountFolder()));
}

// Once read, the password is nowhere in the mounting process's environment,
// as other processes see it.
TEST_F(CliMountTest, PasswordLeavesTheEnvironment) {
  ASSERT_TRUE(Mount());
  // /proc/PID/environ shows the environment as other processes see it, so a password removed only
  // from a copy would still show here.
  const std::string environment = testing::ReadFileBytes(
      "/proc/" + std::to_string(cli_->pid()) + "/environ");
  // PATH being present shows the file was read; the two checks below then mean the absence is
  // real.
  EXPECT_NE(environment.find("PATH="), std::string::npos);
  EXPECT_EQ(environment.find("TESSORY_PASSWORD"), std::string::npos);
  EXPECT_EQ(environment.find(kFtpTestPassword), std::string::npos);
  Unmount();
}

// A cache folder made earlier by the program, holding a file that every refused mount must leave
// in place.
class CliRefusalTest : public CliMountTest {
 protected:
  // A cache folder of the program's from an earlier run, with a file in it.
  void SetUp() override {
    // The base SetUp runs first, so the server is up before the cache folder is prepared.
    CliMountTest::SetUp();
    stdfs::create_directories(Cache());
    // The marker file makes the folder count as the program's own, so a refusal cannot be blamed
    // on a foreign folder.
    testing::WriteFileBytes(Cache() + "/.tessory-cache", "marker");
    testing::WriteFileBytes(Cache() + "/kept.txt", "kept");
  }

  // Runs a mount that must be refused: exit 1, the message, nothing mounted,
  // nothing deleted.
  void ExpectRefused(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment,
                     const std::string& message) {
    std::string out, err;
    EXPECT_EQ(RunCliToEnd(arguments, environment, dir_.path(), &out, &err), 1)
        << out << err;
    EXPECT_NE(err.find(message), std::string::npos) << err;
    EXPECT_FALSE(IsMountPoint(MountFolder()));
    // kept.txt surviving shows that the refused mount emptied nothing.
    EXPECT_TRUE(stdfs::exists(Cache() + "/kept.txt"));
  }
};

TEST_F(CliRefusalTest, WrongPassword) {
  ExpectRefused(MountArguments("utf-8", server_->port()), WithPassword("wrong"),
                "ID 혹은 비밀번호가 틀립니다.");
}

TEST_F(CliRefusalTest, ServerThatDoesNotAnswer) {
  // The peer's accepted connection is closed only after the program has given up.
  testing::SilentPeer peer;
  ExpectRefused(MountArguments("utf-8", peer.port()),
                WithPassword(kFtpTestPassword), "서버와 연결할 수 없습니다.");
  peer.CloseAccepted();
}

TEST_F(CliRefusalTest, CacheFolderThatIsNotTheProgramsOwn) {
  const std::string home = dir_.Sub("home");
  stdfs::create_directories(home);
  testing::WriteFileBytes(home + "/letter.txt", "mine");
  std::vector<std::string> arguments = MountArguments("utf-8", server_->port());
  // Index 10 is the --cache value; a folder without the marker must be refused and its own file
  // left as it was.
  arguments[10] = home;  // --cache
  std::string out, err;
  EXPECT_EQ(RunCliToEnd(arguments, WithPassword(kFtpTestPassword), dir_.path(),
                        &out, &err),
            1);
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(IsMountPoint(MountFolder()));
  EXPECT_EQ(testing::ReadFileBytes(home + "/letter.txt"), "mine");

  // A folder cannot be created below a file, and the refusal message must name that exact path.
  arguments[10] = dir_.Sub("cache/kept.txt/below");  // under a file
  ExpectRefused(
      arguments, WithPassword(kFtpTestPassword),
      "Quelta Tessory 캐쉬 폴더 생성에 실패하였습니다.\n지정된 경로에 "
      "폴더가 존재하는 확인하시기 바랍니다.\n" +
          arguments[10]);
}

TEST_F(CliRefusalTest, DriveLetterInUse) {
  ASSERT_TRUE(Mount());
  std::string out, err;
  // The same drive letter while X is mounted must be refused with exit 1.
  EXPECT_EQ(
      RunCliToEnd(MountArguments("utf-8", server_->port()),
                  WithPassword(kFtpTestPassword), dir_.path(), &out, &err),
      1);
  EXPECT_NE(err.find("이미 사용 중"), std::string::npos) << err;
  // The first mount is untouched.
  EXPECT_TRUE(IsMountPoint(MountFolder()));
  EXPECT_TRUE(stdfs::exists(Cache() + "/.tessory-cache"));
  Unmount();
}

// A second mount with the cache folder a running mount uses is refused,
// with the mount that holds it named: it would otherwise empty the first
// mount's unsent writes. Once the first has ended, the folder is free.
TEST_F(CliRefusalTest, ACacheFolderInUseByAnotherMount) {
  ASSERT_TRUE(Mount());
  testing::WriteFileBytes(Cache() + "/unsent.bin", "the first mount's");
  std::vector<std::string> second = MountArguments("utf-8", server_->port());
  // Index 6 is the --drive value, so only the letter differs and both mounts share one cache
  // folder.
  second[6] = "Y";  // --drive
  std::string out, err;
  EXPECT_EQ(RunCliToEnd(second, WithPassword(kFtpTestPassword), dir_.path(),
                        &out, &err),
            1);
  EXPECT_NE(err.find("캐쉬 폴더를 다른 연결이 사용 중입니다"),
            std::string::npos)
      << err;
  // The refusal names the mount that holds the folder: its drive letter and its folder.
  EXPECT_NE(err.find("drive X at " + MountFolder()), std::string::npos) << err;
  EXPECT_FALSE(IsMountPoint(dir_.Sub("mnt/Y")));
  EXPECT_EQ(testing::ReadFileBytes(Cache() + "/unsent.bin"),
            "the first mount's");
  Unmount();
  // The same arguments succeed once the first mount has ended, so the folder is no longer held.
  cli_ = std::make_unique<CliProcess>(second, WithPassword(kFtpTestPassword),
                                      dir_.path());
  ASSERT_TRUE(WaitUntilConnectedAt(dir_.Sub("mnt/Y")));
}

TEST_F(CliRefusalTest, NoPasswordAnywhere) {
  std::vector<std::string> arguments = MountArguments("utf-8", server_->port());
  // With an empty environment and no file, the message must name TESSORY_PASSWORD; with a file
  // that does not exist, it must mention the password file.
  ExpectRefused(arguments, {}, "TESSORY_PASSWORD");
  arguments.push_back("--password-file");
  arguments.push_back(dir_.Sub("no-such-file"));
  ExpectRefused(arguments, {}, "password file");
}

TEST_F(CliRefusalTest, PasswordFromAFile) {
  const std::string file = dir_.Sub("password");
  // The trailing newline must be dropped, otherwise the login would fail and the connected line
  // would never appear.
  testing::WriteFileBytes(file, std::string(kFtpTestPassword) + "\n");
  std::vector<std::string> arguments = MountArguments("utf-8", server_->port());
  arguments.push_back("--password-file");
  arguments.push_back(file);
  cli_ = std::make_unique<CliProcess>(arguments, std::vector<std::string>{},
                                      dir_.path());
  ASSERT_TRUE(WaitUntilConnected());
  // The password must never appear in the status output.
  EXPECT_EQ(cli_->Output().find(kFtpTestPassword), std::string::npos);
  Unmount();
}

}  // namespace
}  // namespace tessory::cli
