// The drive host mounted for real over a local folder, used with ordinary
// tools, mounted and unmounted in the ways the program and its users do.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "platform/dokan/dokan.h"
#include "platform/dokan/drive_fixture.h"
#include "platform/win32/text.h"
#include "testing/kernel_caches.h"
#include "testing/temp_dir.h"

namespace tessory::drive_host::testing {
namespace {

using ::tessory::testing::PatternBytes;
using ::tessory::testing::TempDir;
using ::tessory::testing::WriteFileBytes;

// A served folder with a few names, a scratch folder and a mount root, all
// in one temporary folder.
class DriveFolders {
 public:
  DriveFolders() : base_("dokan_host") {
    std::filesystem::create_directories(backing() + "/sub");
    std::filesystem::create_directories(scratch());
    WriteFileBytes(backing() + "/a.txt", "alpha");
    WriteFileBytes(backing() + "/b.txt", "bravo");
    WriteFileBytes(backing() + "/sub/deep.txt", "deep");
    WriteFileBytes(backing() + "/data.bin", PatternBytes(1 << 20));
  }
  std::string backing() const { return base_.Sub("backing"); }
  std::string scratch() const { return base_.Sub("scratch"); }
  std::string mountRoot() const { return base_.Sub("mounts"); }

  // Runs `command` with $M (the mounted folder), $B (the served folder) and
  // $T (scratch) set, in the C locale.
  std::string Run(const MountedDrive& drive, const std::string& command,
                  int* status = nullptr) const {
    return Shell("export LC_ALL=C M='" + drive.folder() + "' B='" + backing() +
                     "' T='" + scratch() + "'; " + command,
                 status);
  }

 private:
  TempDir base_;
};

// A test name from a description.
std::string Identifier(const char* what) {
  std::string name;
  for (const char* c = what; *c != '\0'; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return name;
}

struct ToolCase {
  const char* what;
  const char* command;
  const char* expected;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.what; }

class ToolsTest : public ::testing::TestWithParam<ToolCase> {};

// Each command runs on a freshly mounted drive; its output shows what the
// served folder (or the drive) holds afterwards.
TEST_P(ToolsTest, WorkOnTheMountedFolder) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  int status = 0;
  EXPECT_EQ(folders.Run(drive, GetParam().command, &status),
            GetParam().expected)
      << GetParam().what;
  EXPECT_EQ(status, 0) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolsTest,
    ::testing::Values(
        ToolCase{"ls -l shows names, modes and sizes",
                 "ls -l $M | awk 'NR>1 {print $1, $9}'; "
                 "ls -l $M | awk '$1 !~ /^d/ && NR>1 {print $5}'",
                 "-rw-r--r-- a.txt\n-rw-r--r-- b.txt\n-rw-r--r-- data.bin\n"
                 "drwxr-xr-x sub\n5\n5\n1048576\n"},
        ToolCase{"names belong to the mounting user",
                 "[ \"$(stat -c '%u %g' $M/a.txt)\" = \"$(id -u) $(id -g)\" ] "
                 "&& echo mine",
                 "mine\n"},
        ToolCase{"cat reads", "cat $M/a.txt $M/sub/deep.txt", "alphadeep"},
        ToolCase{"cp in and out keeps every byte",
                 "head -c 3000001 /dev/urandom > $T/big && cp $T/big $M/big && "
                 "cp $M/big $T/back && s=$(sha256sum < $T/big) && "
                 "[ \"$s\" = \"$(sha256sum < $T/back)\" ] && "
                 "[ \"$s\" = \"$(sha256sum < $B/big)\" ] && echo equal",
                 "equal\n"},
        ToolCase{"mv renames", "mv $M/a.txt $M/c.txt && ls $B && cat $B/c.txt",
                 "b.txt\nc.txt\ndata.bin\nsub\nalpha"},
        ToolCase{"mv onto an existing name replaces it",
                 "mv -f $M/a.txt $M/b.txt && ls $B && cat $B/b.txt",
                 "b.txt\ndata.bin\nsub\nalpha"},
        ToolCase{"mv moves a folder with its contents",
                 "mv $M/sub $M/moved && ls $B/moved", "deep.txt\n"},
        ToolCase{"rm -r removes a tree",
                 "mkdir $M/sub/inner && rm -r $M/sub && ls $B",
                 "a.txt\nb.txt\ndata.bin\n"},
        ToolCase{"rmdir refuses a folder that holds names",
                 "rmdir $M/sub 2>/dev/null || echo refused; ls $B/sub",
                 "refused\ndeep.txt\n"},
        ToolCase{"mkdir makes folders", "mkdir -p $M/n/m && cd $B && find n",
                 "n\nn/m\n"},
        ToolCase{"truncate cuts and extends",
                 "truncate -s 3 $M/a.txt && cat $B/a.txt && "
                 "truncate -s 7 $M/b.txt && stat -c %s $B/b.txt $M/b.txt",
                 "alp7\n7\n"},
        ToolCase{"truncate to zero empties",
                 "truncate -s 0 $M/a.txt && stat -c %s $B/a.txt", "0\n"},
        ToolCase{"touch sets times and makes files",
                 "touch -m -d @1000000000 $M/a.txt && touch $M/new && "
                 "stat -c %Y $B/a.txt $M/a.txt && ls $B",
                 "1000000000\n1000000000\na.txt\nb.txt\ndata.bin\nnew\nsub\n"},
        ToolCase{"chmod without write bits makes the file read-only",
                 "chmod a-w $M/a.txt && stat -c %a $B/a.txt && "
                 "stat -c %A $M/a.txt && chmod u+w $M/a.txt && "
                 "stat -c %A $M/a.txt",
                 "444\n-r--r--r--\n-rw-r--r--\n"},
        ToolCase{"appending writes at the end",
                 "echo more >> $M/a.txt && echo again >> $M/a.txt && "
                 "cat $B/a.txt",
                 "alphamore\nagain\n"},
        ToolCase{"a write in place keeps the rest",
                 "printf XY | dd of=$M/a.txt bs=1 seek=1 conv=notrunc "
                 "2>/dev/null && cat $B/a.txt",
                 "aXYha"},
        ToolCase{"readers in several processes at once read the same bytes",
                 "for i in 1 2 3 4 5 6 7 8; do "
                 "sha256sum < $M/data.bin > $T/sum$i & done; wait; "
                 "cat $T/sum* | sort -u | wc -l; "
                 "[ \"$(cat $T/sum1)\" = \"$(sha256sum < $B/data.bin)\" ] && "
                 "echo same",
                 "1\nsame\n"},
        ToolCase{"other users are kept out",
                 "P=$(dirname $M) && chmod o+x $B/.. $P && U='setpriv "
                 "--reuid=65534 --regid=65534 --clear-groups' && "
                 "$U stat -c ok $P && ($U ls $M 2>/dev/null || echo denied)",
                 "ok\ndenied\n"},
        ToolCase{"the mount table and df show the file-system name",
                 "findmnt -n -o FSTYPE,SOURCE $M; df -P $M | awk 'NR==2 "
                 "{print $1}'",
                 "fuse.LOCALTEST LOCALTEST\nLOCALTEST\n"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) {
      return Identifier(info.param.what);
    });

// Callbacks run on several threads at once: each of two reads waits inside
// ReadFile until the other has arrived, which a single worker would never
// let happen (the read would fail after the fixture's patience).
TEST(DriveHostTest, CallbacksRunOnSeveralThreadsAtOnce) {
  DriveFolders folders;
  WriteFileBytes(folders.backing() + "/one.wait", "one");
  WriteFileBytes(folders.backing() + "/two.wait", "two");
  LocalDrive local;
  local.root = folders.backing();
  local.concurrentReadsNeeded = 2;
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  EXPECT_EQ(folders.Run(drive,
                        "cat $M/one.wait > $T/1 & cat $M/two.wait > $T/2 & "
                        "wait; cat $T/1 $T/2"),
            "onetwo");
}

// A path typed without listing its folders first still resolves, when the
// callbacks know only names they have listed (as the drive's do).
TEST(DriveHostTest, UnlistedPathResolvesThroughOneListingPerFolder) {
  DriveFolders folders;
  Recorder recorder;
  LocalDrive local;
  local.root = folders.backing();
  local.onlyListedNames = true;
  local.recorder = &recorder;
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  EXPECT_EQ(folders.Run(drive,
                        "cat $M/sub/deep.txt; cat $M/sub/none 2>&1 | "
                        "grep -c 'No such file'; cat $M/sub/other 2>/dev/null"),
            "deep1\n");
  int rootListings = 0;
  int subListings = 0;
  for (const RecordedCall& call : recorder.Calls()) {
    if (call.operation != "FindFiles") continue;
    if (call.name == u"\\") ++rootListings;
    if (call.name == u"\\sub") ++subListings;
  }
  // Missing names in a folder listed once cost no further listing.
  EXPECT_EQ(rootListings, 1);
  EXPECT_EQ(subListings, 1);
}

// The inode number a name shows stays while the name holds the same file,
// also after the kernel dropped its inode (as it does to reclaim memory),
// and a listing shows the same number; a rename carries the number along,
// and a removed name that comes back is another file.
TEST(DriveHostTest, ANameKeepsItsInodeNumberWhileItHoldsTheSameFile) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  auto number = [&](const std::string& name) -> ino_t {
    struct stat st {};
    return stat(drive.Path(name).c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto listed = [&](const std::string& folder, const std::string& name) {
    ino_t found = 0;
    DIR* dir = opendir(drive.Path(folder).c_str());
    if (dir == nullptr) return found;
    while (const dirent* entry = readdir(dir)) {
      if (name == entry->d_name) found = entry->d_ino;
    }
    closedir(dir);
    return found;
  };
  const ino_t a = number("a.txt");
  const ino_t b = number("b.txt");
  const ino_t deep = number("sub/deep.txt");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ::tessory::testing::DropUnusedNamesAndInodes();
    EXPECT_EQ(number("a.txt"), a);
    EXPECT_EQ(number("sub/deep.txt"), deep);
    EXPECT_EQ(listed(".", "a.txt"), a);
    EXPECT_EQ(listed("sub", "deep.txt"), deep);
  }
  EXPECT_EQ(listed("sub", "."), number("sub"));
  EXPECT_EQ(listed("sub", ".."), number("."));

  int status = -1;
  folders.Run(drive, "mv $M/a.txt $M/b.txt && mv $M/sub $M/moved", &status);
  ASSERT_EQ(status, 0);
  ::tessory::testing::DropUnusedNamesAndInodes();
  EXPECT_EQ(number("b.txt"), a);
  EXPECT_EQ(number("moved/deep.txt"), deep);

  folders.Run(drive, "rm $M/b.txt && echo again > $M/b.txt", &status);
  ASSERT_EQ(status, 0);
  const ino_t again = number("b.txt");
  EXPECT_NE(again, a);
  EXPECT_NE(again, b);
}

// Without /dev/fuse (here: hidden by an empty /dev in a mount namespace of
// a child process) DokanMain fails at once and says why.
TEST(DriveHostTest, ReportsAMissingDevFuse) {
  DriveFolders folders;
  const std::u16string root = Utf8ToUtf16(folders.mountRoot());
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(said[0]);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
      _exit(100);
    }
    dup2(said[1], STDERR_FILENO);
    DokanSetMountRoot(root.c_str());
    DOKAN_OPERATIONS operations = LocalFolderOperations();
    DOKAN_OPTIONS options{};
    options.MountPoint = u"X:\\";
    _exit(DokanMain(&options, &operations) == DOKAN_MOUNT_ERROR ? 0 : 1);
  }
  close(said[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(said[0], buffer, sizeof(buffer))) > 0)
    text.append(buffer, n);
  close(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_NE(text.find("/dev/fuse"), std::string::npos) << text;
}

// The drive's whole life: the folder is made, in use while mounted, and
// gone after the unmount with the root made for it; DokanMain answers 0 and
// the table hears of the unmount.
TEST(DriveHostTest, MountsAndUnmountsCleanly) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  // Not there yet, and with a space and a non-ASCII name, both of which the
  // mount table writes escaped.
  const std::string mountRoot = folders.scratch() + "/my drives/\xed\x95\x9c";
  DokanSetMountRoot(Utf8ToUtf16(mountRoot).c_str());
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  {
    MountedDrive drive(mountRoot, &local);
    ASSERT_TRUE(drive.mounted());
    EXPECT_EQ(drive.folder(), mountRoot + "/X");
    EXPECT_EQ(::tessory::testing::ReadFileBytes(drive.Path("a.txt")), "alpha");
    EXPECT_TRUE(DokanIsDriveInUse(u'X'));
    EXPECT_TRUE(DokanIsDriveInUse(u'x'));
    EXPECT_FALSE(DokanIsDriveInUse(u'Y'));
    EXPECT_FALSE(DokanUnmount(u'Y'));
    EXPECT_TRUE(DokanUnmount(u'X'));
    EXPECT_EQ(drive.WaitForEnd(), DOKAN_SUCCESS);
    EXPECT_FALSE(DokanIsDriveInUse(u'X'));
    EXPECT_FALSE(DokanUnmount(u'X'));
    EXPECT_TRUE(local.unmountCalled);
    EXPECT_FALSE(std::filesystem::exists(drive.folder()));
    EXPECT_FALSE(std::filesystem::exists(folders.scratch() + "/my drives"));
    EXPECT_TRUE(std::filesystem::is_directory(folders.scratch()));
  }
  // The served folder is untouched by mounting and unmounting.
  EXPECT_EQ(::tessory::testing::ReadFileBytes(folders.backing() + "/a.txt"),
            "alpha");
}

// Only what the mount made goes at its end, and only while empty: a folder
// that was there before stays, and so does one something was put into.
TEST(DriveHostTest, AnUnmountRemovesOnlyTheEmptyFoldersItsMountMade) {
  struct Case {
    const char* what;
    bool letterFolderExisted;
    const char* putBeside;  // a file put in the root meanwhile, or null
    bool rootRemains;
    bool letterFolderRemains;
  };
  const Case cases[] = {
      {"both made", false, nullptr, false, false},
      {"the letter's folder was there", true, nullptr, true, true},
      {"a file put in the root", false, "notes.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriveFolders folders;
    LocalDrive local;
    local.root = folders.backing();
    const std::string root = folders.scratch() + "/drives";
    if (c.letterFolderExisted) std::filesystem::create_directories(root + "/X");
    {
      MountedDrive drive(root, &local);
      ASSERT_TRUE(drive.mounted());
      if (c.putBeside != nullptr) WriteFileBytes(root + "/" + c.putBeside, "x");
      EXPECT_TRUE(DokanUnmount(u'X'));
      EXPECT_EQ(drive.WaitForEnd(), DOKAN_SUCCESS);
    }
    EXPECT_EQ(std::filesystem::exists(root), c.rootRemains);
    EXPECT_EQ(std::filesystem::exists(root + "/X"), c.letterFolderRemains);
  }
}

TEST(DriveHostTest, MountFoldersAreOnePerLetterUnderTheRoot) {
  const char* home = getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  setenv("HOME", "/home/someone", 1);
  DokanSetMountRoot(nullptr);
  EXPECT_EQ(DokanMountFolder(u'X'), u"/home/someone/Tessory/X");
  EXPECT_EQ(DokanMountFolder(u'd'), u"/home/someone/Tessory/D");
  DokanSetMountRoot(u"/srv/drives/");
  EXPECT_EQ(DokanMountFolder(u'Z'), u"/srv/drives/Z");
  EXPECT_EQ(DokanMountFolder(u'1'), u"");
  EXPECT_FALSE(DokanIsDriveInUse(u'1'));
  EXPECT_FALSE(DokanUnmount(u'1'));
  setenv("HOME", savedHome.c_str(), 1);
}

struct UnmountCase {
  const char* what;
  // Ends the mount at `folder` of letter X; returns true on success.
  bool (*unmount)(const std::string& mountRoot, const std::string& folder);
};

void PrintTo(const UnmountCase& c, std::ostream* os) { *os << c.what; }

class UnmountTest : public ::testing::TestWithParam<UnmountCase> {};

// However the drive is unmounted, and even with a file open on it,
// DokanMain returns 0; the open file then fails instead of hanging.
TEST_P(UnmountTest, EndsDokanMainWithSuccess) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  const int open = ::open(drive.Path("a.txt").c_str(), O_RDONLY);
  ASSERT_GE(open, 0);
  ASSERT_TRUE(GetParam().unmount(folders.mountRoot(), drive.folder()))
      << GetParam().what;
  EXPECT_EQ(drive.WaitForEnd(), DOKAN_SUCCESS) << GetParam().what;
  EXPECT_FALSE(DokanIsDriveInUse(u'X'));
  char byte;
  EXPECT_LT(pread(open, &byte, 1, 0), 0);
  close(open);
}

bool UnmountInThisProcess(const std::string&, const std::string&) {
  return DokanUnmount(u'X') == TRUE;
}

bool UnmountInAChildProcess(const std::string& mountRoot, const std::string&) {
  const std::u16string root = Utf8ToUtf16(mountRoot);
  const pid_t child = fork();
  if (child == 0) {
    // Another process shares none of the drive's descriptors: neither the
    // test's open file nor the server's end of the connection, which a
    // forked child would otherwise keep alive.
    close_range(3, ~0u, 0);
    DokanSetMountRoot(root.c_str());
    _exit(DokanUnmount(u'X') ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child &&
         WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool UnmountWithFusermount(const std::string&, const std::string& folder) {
  int status = 0;
  Shell("fusermount3 -u -z '" + folder + "'", &status);
  return status == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UnmountTest,
    ::testing::Values(UnmountCase{"DokanUnmount", UnmountInThisProcess},
                      UnmountCase{"DokanUnmount in another process",
                                  UnmountInAChildProcess},
                      UnmountCase{"fusermount3", UnmountWithFusermount}),
    [](const ::testing::TestParamInfo<UnmountCase>& info) {
      return Identifier(info.param.what);
    });

// A mount that cannot be made: DokanMain answers at once with a negative
// value and says why.
TEST(DriveHostTest, RefusesAFolderThatIsAlreadyAMountPoint) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  MountedDrive first(folders.mountRoot(), &local);
  ASSERT_TRUE(first.mounted());
  DOKAN_OPERATIONS operations = LocalFolderOperations();
  DOKAN_OPTIONS options{};
  options.Version = 600;
  options.GlobalContext = reinterpret_cast<ULONG64>(&local);
  options.MountPoint = u"X";
  ::testing::internal::CaptureStderr();
  const int result = DokanMain(&options, &operations);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(result, 0);
  EXPECT_NE(said.find("already a mount point"), std::string::npos) << said;
  // The first mount is untouched.
  EXPECT_EQ(folders.Run(first, "cat $M/a.txt"), "alpha");
}

// A process that dies while mounted leaves a mount nobody serves. The next
// DokanMain refuses it with a reason, DokanUnmount clears it (as
// `tessory-cli unmount` would), and the letter mounts again.
TEST(DriveHostTest, RecoversFromTheMountOfAProcessThatDied) {
  DriveFolders folders;
  LocalDrive local;
  local.root = folders.backing();
  const std::u16string root = Utf8ToUtf16(folders.mountRoot());
  DokanSetMountRoot(root.c_str());
  const pid_t server = fork();
  if (server == 0) {
    DOKAN_OPERATIONS operations = LocalFolderOperations();
    DOKAN_OPTIONS options{};
    options.GlobalContext = reinterpret_cast<ULONG64>(&local);
    options.MountPoint = u"X:\\";
    _exit(DokanMain(&options, &operations) == DOKAN_SUCCESS ? 0 : 1);
  }
  ASSERT_GT(server, 0);
  for (int i = 0; i < 1000 && !DokanIsDriveInUse(u'X'); ++i) usleep(10000);
  ASSERT_TRUE(DokanIsDriveInUse(u'X'));
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  struct stat st;
  ASSERT_NE(stat(Utf16ToUtf8(DokanMountFolder(u'X')).c_str(), &st), 0);
  EXPECT_EQ(errno, ENOTCONN);

  DOKAN_OPERATIONS operations = LocalFolderOperations();
  DOKAN_OPTIONS options{};
  options.GlobalContext = reinterpret_cast<ULONG64>(&local);
  options.MountPoint = u"X:\\";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(DokanMain(&options, &operations), DOKAN_DRIVE_LETTER_ERROR);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("already a mount point"), std::string::npos) << said;

  EXPECT_TRUE(DokanUnmount(u'X'));
  MountedDrive drive(folders.mountRoot(), &local);
  ASSERT_TRUE(drive.mounted());
  EXPECT_EQ(folders.Run(drive, "cat $M/a.txt"), "alpha");
}

TEST(DriveHostTest, RefusesUnusableMountPoints) {
  struct Case {
    const char* what;
    LPCWSTR mountPoint;
    bool rootUnderAFile;
    int expected;
    const char* reason;
  };
  const Case cases[] = {
      {"no letter", u"1:\\", false, DOKAN_DRIVE_LETTER_ERROR,
       "no drive letter"},
      {"a path, not a letter", u"X:\\dir", false, DOKAN_DRIVE_LETTER_ERROR,
       "no drive letter"},
      {"root under a file", u"X:\\", true, DOKAN_MOUNT_ERROR, "cannot be made"},
  };
  for (const Case& c : cases) {
    DriveFolders folders;
    LocalDrive local;
    local.root = folders.backing();
    const std::string root = c.rootUnderAFile
                                 ? folders.backing() + "/a.txt/mounts"
                                 : folders.mountRoot();
    DokanSetMountRoot(Utf8ToUtf16(root).c_str());
    DOKAN_OPERATIONS operations = LocalFolderOperations();
    DOKAN_OPTIONS options{};
    options.GlobalContext = reinterpret_cast<ULONG64>(&local);
    options.MountPoint = c.mountPoint;
    ::testing::internal::CaptureStderr();
    const int result = DokanMain(&options, &operations);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_NE(said.find(c.reason), std::string::npos) << c.what << ": " << said;
    EXPECT_FALSE(DokanIsDriveInUse(u'X')) << c.what;
  }
}

}  // namespace
}  // namespace tessory::drive_host::testing
