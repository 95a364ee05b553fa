// Each file operation of a process reaches the callbacks as Windows would
// send it: which callbacks, in which order, with which access, disposition,
// flags and requesting process.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dokan/dokan.h"
#include "platform/dokan/drive_fixture.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace tessory::drive_host::testing {
namespace {

using ::tessory::testing::TempDir;
using ::tessory::testing::WriteFileBytes;

// One expected call; unset fields are not compared. The name defaults to
// the case's subject.
struct Expected {
  // Always compared, by string equality with the recorded call's operation name, such as
  // "CreateFile".
  const char* operation;
  const char16_t* name = nullptr;
  // Each optional field left unset matches any value; a set one must equal the recorded value
  // exactly.
  std::optional<DWORD> access = std::nullopt;
  std::optional<DWORD> disposition = std::nullopt;
  std::optional<UCHAR> isDirectory = std::nullopt;
  std::optional<UCHAR> deleteOnClose = std::nullopt;
  std::optional<BOOL> replace = std::nullopt;
  const char16_t* newName = nullptr;
  std::optional<LONGLONG> length = std::nullopt;
  std::optional<DWORD> attributes = std::nullopt;
  std::optional<DWORD> mode = std::nullopt;
  // Compared with the call's 64-bit time, rebuilt from its two FILETIME halves, and only when the
  // call recorded a write time.
  std::optional<ULONG64> writeTime = std::nullopt;  // FILETIME ticks
};

// The paths a child process works on, made before it is forked.
struct Paths {
  std::string file;         // a.txt, holds "alpha"
  std::string nested;       // sub/deep.txt
  std::string missing;      // new.txt, not there
  std::string emptyFolder;  // empty/
  // The mount folder itself, which ListRoot lists and which the callbacks name u"\\".
  std::string root;
};

// One parameterized case: `what` names it in messages and in the generated test name.
struct SequenceCase {
  const char* what;
  // The backslash-rooted name the callbacks see, e.g. u"\\a.txt" for Paths::file; expectations
  // without a name compare against it.
  const char16_t* subject;
  // Runs in a child process; returns 0 or an errno value.
  int (*act)(const Paths& paths);
  // Looked for in this order among all recorded calls; other calls may come between them.
  std::vector<Expected> expected;
};

// Both the generic and the specific write bit; since access is compared exactly, an open carrying
// only one of them does not match.
constexpr DWORD kWrite = GENERIC_WRITE | FILE_WRITE_DATA;
// Every CreateFile in a found sequence must use this share mode, checked in the test body.
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Compares one recorded call with one expectation. Operation and name are always compared, and the
// other fields only when set. A null name in `e` means `subject`, so {.operation = "Cleanup"} in
// an a.txt case matches only a Cleanup on \a.txt.
bool Matches(const RecordedCall& call, const Expected& e,
             const std::u16string& subject) {
  const std::u16string name = e.name != nullptr ? e.name : subject;
  if (call.operation != e.operation || call.name != name) return false;
  if (e.access && call.desiredAccess != *e.access) return false;
  if (e.disposition && call.creationDisposition != *e.disposition) {
    return false;
  }
  if (e.isDirectory && call.isDirectory != *e.isDirectory) return false;
  if (e.deleteOnClose && call.deleteOnClose != *e.deleteOnClose) return false;
  if (e.replace && call.replaceExisting != *e.replace) return false;
  if (e.newName != nullptr && call.newName != e.newName) return false;
  if (e.length && call.length != *e.length) return false;
  if (e.attributes && call.attributes != *e.attributes) return false;
  if (e.mode && call.mode != *e.mode) return false;
  if (e.writeTime) {
    // FILETIME splits the 64-bit tick count into 32-bit halves; shifting the high half up by 32
    // and ORing in the low half rebuilds it.
    const ULONG64 ticks =
        (static_cast<ULONG64>(call.writeTime.dwHighDateTime) << 32) |
        call.writeTime.dwLowDateTime;
    // A call without a recorded write time fails even if its halves happen to equal the expected
    // count.
    if (!call.hasWriteTime || ticks != *e.writeTime) return false;
  }
  return true;
}

// Bundles what FindInOrder needs so that it can pass through the recorder's const void* predicate
// argument.
struct Search {
  const std::vector<Expected>* expected;
  std::u16string subject;
  ULONG processId;
};

// The expected calls in order (other calls may come between them), each
// made for the acting process.
std::optional<std::vector<RecordedCall>> FindInOrder(
    const std::vector<RecordedCall>& calls, const Search& search) {
  std::vector<RecordedCall> found;
  // Index of the first expectation not yet matched.
  size_t next = 0;
  for (const RecordedCall& call : calls) {
    // Greedy: each call is compared only with the next unmatched expectation, and the first call
    // that matches is taken. For example, with calls CreateFile, GetFileInformation, ReadFile,
    // Cleanup, CloseFile and the "open and read" expectations, GetFileInformation is skipped while
    // next stays 1, until ReadFile matches.
    if (next < search.expected->size() &&
        Matches(call, (*search.expected)[next], search.subject)) {
      found.push_back(call);
      ++next;
    }
  }
  // Any expectation left unmatched means the sequence has not arrived; an empty list yields an
  // empty vector.
  if (next < search.expected->size()) return std::nullopt;
  return found;
}

// Predicate for Recorder::WaitFor; `search` must point to a Search, and it is cast back to one.
bool SequenceArrived(const std::vector<RecordedCall>& calls,
                     const void* search) {
  return FindInOrder(calls, *static_cast<const Search*>(search)).has_value();
}

// Builds the failure message: one line per recorded call, with its operation, its name and the
// fields most cases compare.
std::string Describe(const std::vector<RecordedCall>& calls) {
  std::string text;
  for (const RecordedCall& call : calls) {
    // snprintf truncates a line longer than the buffer rather than overrunning it.
    char numbers[160];
    snprintf(numbers, sizeof(numbers),
             " access=%#x disposition=%u dir=%u delete=%u pid=%u\n",
             call.desiredAccess, call.creationDisposition, call.isDirectory,
             call.deleteOnClose, call.processId);
    text += call.operation + " " + Utf16ToUtf8(call.name) + numbers;
  }
  return text;
}

// Lets googletest print a case by its description instead of by its raw bytes.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.what; }

class RequestSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RequestSequenceTest, ReachesTheCallbacksAsOnWindows) {
  const SequenceCase& c = GetParam();
  // Every case gets a fresh backing tree and mount, so no case sees another's changes.
  TempDir base("request_sequence");
  const std::string backing = base.Sub("backing");
  std::filesystem::create_directories(backing + "/sub");
  std::filesystem::create_directories(backing + "/empty");
  // Five bytes, which OpenAndRead checks.
  WriteFileBytes(backing + "/a.txt", "alpha");
  WriteFileBytes(backing + "/sub/deep.txt", "deep");
  Recorder recorder;
  LocalDrive local;
  local.root = backing;
  // The drive reports each callback it receives to `recorder`.
  local.recorder = &recorder;
  MountedDrive drive(base.Sub("mounts"), &local);
  ASSERT_TRUE(drive.mounted());
  const Paths paths{drive.Path("a.txt"), drive.Path("sub/deep.txt"),
                    drive.Path("new.txt"), drive.Path("empty"), drive.folder()};
  // Drops the calls recorded so far, so the search sees only what comes after the setup.
  recorder.Clear();

  // The operation runs in a child process, so that its calls carry a process id distinct from the
  // test's own.
  const pid_t child = fork();
  if (child == 0) {
    close_range(3, ~0u, 0);  // keeps no copy of the server's descriptors
    // _exit skips the parent's exit handlers in the child; the exit status carries 0 or the errno
    // value.
    _exit(c.act(paths));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // A nonzero status is an errno value, so strerror names the failure.
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << c.what << ": " << strerror(WEXITSTATUS(status));

  // The child's pid is stored as the process id the callbacks are expected to report.
  const Search search{&c.expected, c.subject, static_cast<ULONG>(child)};
  // The recorder gets &search back as the predicate's void pointer.
  recorder.WaitFor(SequenceArrived, &search);
  const std::vector<RecordedCall> calls = recorder.Calls();
  // The calls are read and searched again so that a failure can list every one of them.
  const auto found = FindInOrder(calls, search);
  ASSERT_TRUE(found.has_value()) << c.what << "; the calls were:\n"
                                 << Describe(calls);
  // Only the matched calls are held to the pid and share-mode rules; calls between them are not
  // checked.
  for (const RecordedCall& call : *found) {
    EXPECT_EQ(call.processId, static_cast<ULONG>(child))
        << c.what << ": " << call.operation;
    if (call.operation == "CreateFile") {
      EXPECT_EQ(call.shareMode, kShareAll) << c.what;
    }
  }
}

// Uses the nested file, so the name carries a folder part: \sub\deep.txt.
int Stat(const Paths& p) {
  struct stat st;
  return stat(p.nested.c_str(), &st) == 0 ? 0 : errno;
}

int OpenAndRead(const Paths& p) {
  const int fd = open(p.file.c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char buffer[16];
  // A 16-byte read of "alpha" must return exactly 5; any other count, an error included, reports
  // EIO.
  const int result = read(fd, buffer, sizeof(buffer)) == 5 ? 0 : EIO;
  close(fd);
  return result;
}

int OpenTruncating(const Paths& p) {
  const int fd = open(p.file.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

int AppendAndSync(const Paths& p) {
  const int fd = open(p.file.c_str(), O_RDWR | O_APPEND);
  if (fd < 0) return errno;
  // Both the write and the fsync must succeed; otherwise errno from whichever failed is returned.
  const int result = write(fd, "!", 1) == 1 && fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return result;
}

// Every creation case opens new.txt, which the setup never makes, with mode 0644.
int CreateWith(const Paths& p, int flags) {
  const int fd = open(p.missing.c_str(), flags, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}
int CreateExclusive(const Paths& p) {
  return CreateWith(p, O_WRONLY | O_CREAT | O_EXCL);
}
int CreateTruncating(const Paths& p) {
  return CreateWith(p, O_WRONLY | O_CREAT | O_TRUNC);
}
int CreateOrOpen(const Paths& p) { return CreateWith(p, O_RDWR | O_CREAT); }

int Unlink(const Paths& p) { return unlink(p.file.c_str()) == 0 ? 0 : errno; }
int RemoveFolder(const Paths& p) {
  return rmdir(p.emptyFolder.c_str()) == 0 ? 0 : errno;
}
int Rename(const Paths& p) {
  // rename replaces an existing target, so MoveFile is expected with replace TRUE.
  return rename(p.file.c_str(), p.missing.c_str()) == 0 ? 0 : errno;
}
int RenameNoReplace(const Paths& p) {
  // RENAME_NOREPLACE is expected to arrive as MoveFile with replace FALSE.
  return renameat2(AT_FDCWD, p.file.c_str(), AT_FDCWD, p.missing.c_str(),
                   RENAME_NOREPLACE) == 0
             ? 0
             : errno;
}
// Makes a folder under the name new.txt, so the subject is u"\\new.txt".
int MakeFolder(const Paths& p) {
  return mkdir(p.missing.c_str(), 0755) == 0 ? 0 : errno;
}
int TruncateTo3(const Paths& p) {
  // A nonzero length is expected as an OPEN_EXISTING open followed by SetEndOfFile with length 3.
  return truncate(p.file.c_str(), 3) == 0 ? 0 : errno;
}
int TruncateTo0(const Paths& p) {
  // Length 0 is expected to open with TRUNCATE_EXISTING before SetEndOfFile with length 0.
  return truncate(p.file.c_str(), 0) == 0 ? 0 : errno;
}
int TruncateOpen(const Paths& p) {
  const int fd = open(p.file.c_str(), O_RDWR);
  if (fd < 0) return errno;
  // The size change goes through the already open descriptor, so the case expects one CreateFile
  // only.
  const int result = ftruncate(fd, 2) == 0 ? 0 : errno;
  close(fd);
  return result;
}
int MakeReadOnly(const Paths& p) {
  // 0444 clears every write bit, expected as FILE_ATTRIBUTE_READONLY plus mode 0444 through
  // SetFileSecurity.
  return chmod(p.file.c_str(), 0444) == 0 ? 0 : errno;
}
int SetModificationTime(const Paths& p) {
  // UTIME_OMIT leaves the access time alone. 1,000,000,000 seconds after the Unix epoch is the
  // time that kBillionSeconds gives in FILETIME ticks.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  return utimensat(AT_FDCWD, p.file.c_str(), times, 0) == 0 ? 0 : errno;
}
int ListRoot(const Paths& p) {
  DIR* folder = opendir(p.root.c_str());
  if (folder == nullptr) return errno;
  // Reads to the end, so the whole listing is requested.
  while (readdir(folder) != nullptr) {
  }
  closedir(folder);
  return 0;
}

// 2001-09-09 01:46:40 UTC as FILETIME ticks.
constexpr ULONG64 kBillionSeconds = (1000000000ull + 11644473600ull) * 10000000;

// One test per SequenceCase; the lambda below makes each test's name from its description.
INSTANTIATE_TEST_SUITE_P(
    Operations, RequestSequenceTest,
    ::testing::Values(
        SequenceCase{"stat without a handle",
                     u"\\sub\\deep.txt",
                     Stat,
                     {{.operation = "CreateFile",
                       .access = FILE_READ_ATTRIBUTES,
                       .disposition = OPEN_EXISTING},
                      {.operation = "GetFileInformation"},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"open and read",
                     u"\\a.txt",
                     OpenAndRead,
                     {{.operation = "CreateFile",
                       .access = GENERIC_READ,
                       .disposition = OPEN_EXISTING},
                      {.operation = "ReadFile"},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"open with O_TRUNC",
                     u"\\a.txt",
                     OpenTruncating,
                     {{.operation = "CreateFile",
                       .access = kWrite,
                       .disposition = TRUNCATE_EXISTING},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"append and fsync",
                     u"\\a.txt",
                     AppendAndSync,
                     {{.operation = "CreateFile",
                       .access = GENERIC_READ | kWrite,
                       .disposition = OPEN_EXISTING},
                      {.operation = "WriteFile"},
                      {.operation = "FlushFileBuffers"},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"create with O_EXCL",
                     u"\\new.txt",
                     CreateExclusive,
                     {{.operation = "CreateFile",
                       .access = kWrite,
                       .disposition = CREATE_NEW}}},
        SequenceCase{"create with O_TRUNC",
                     u"\\new.txt",
                     CreateTruncating,
                     {{.operation = "CreateFile",
                       .access = kWrite,
                       .disposition = CREATE_ALWAYS}}},
        SequenceCase{"create without O_EXCL or O_TRUNC",
                     u"\\new.txt",
                     CreateOrOpen,
                     {{.operation = "CreateFile",
                       .access = GENERIC_READ | kWrite,
                       .disposition = OPEN_ALWAYS},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"unlink",
                     u"\\a.txt",
                     Unlink,
                     {{.operation = "CreateFile",
                       .access = DELETE,
                       .disposition = OPEN_EXISTING},
                      {.operation = "DeleteFile"},
                      {.operation = "Cleanup", .deleteOnClose = 1},
                      {.operation = "CloseFile"}}},
        SequenceCase{
            "rmdir",
            u"\\empty",
            RemoveFolder,
            {{.operation = "CreateFile",
              .access = DELETE,
              .disposition = OPEN_EXISTING},
             {.operation = "FindFiles"},
             {.operation = "DeleteDirectory"},
             {.operation = "Cleanup", .isDirectory = 1, .deleteOnClose = 1},
             {.operation = "CloseFile"}}},
        SequenceCase{"rename",
                     u"\\a.txt",
                     Rename,
                     {{.operation = "CreateFile",
                       .access = DELETE,
                       .disposition = OPEN_EXISTING},
                      {.operation = "MoveFile",
                       .replace = TRUE,
                       .newName = u"\\new.txt"},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"rename with RENAME_NOREPLACE",
                     u"\\a.txt",
                     RenameNoReplace,
                     {{.operation = "MoveFile",
                       .replace = FALSE,
                       .newName = u"\\new.txt"}}},
        SequenceCase{"mkdir",
                     u"\\new.txt",
                     MakeFolder,
                     {{.operation = "CreateDirectory", .isDirectory = 1}}},
        SequenceCase{"truncate by name",
                     u"\\a.txt",
                     TruncateTo3,
                     {{.operation = "CreateFile",
                       .access = kWrite,
                       .disposition = OPEN_EXISTING},
                      {.operation = "SetEndOfFile", .length = 3},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"truncate by name to zero",
                     u"\\a.txt",
                     TruncateTo0,
                     {{.operation = "CreateFile",
                       .access = kWrite,
                       .disposition = TRUNCATE_EXISTING},
                      {.operation = "SetEndOfFile", .length = 0},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"ftruncate on an open file",
                     u"\\a.txt",
                     TruncateOpen,
                     {{.operation = "CreateFile",
                       .access = GENERIC_READ | kWrite,
                       .disposition = OPEN_EXISTING},
                      {.operation = "SetEndOfFile", .length = 2},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{"chmod without write bits",
                     u"\\a.txt",
                     MakeReadOnly,
                     {{.operation = "CreateFile",
                       .access = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES},
                      {.operation = "GetFileInformation"},
                      {.operation = "SetFileAttributes",
                       .attributes = FILE_ATTRIBUTE_READONLY},
                      {.operation = "SetFileSecurity", .mode = 0444},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}},
        SequenceCase{
            "utimensat",
            u"\\a.txt",
            SetModificationTime,
            {{.operation = "CreateFile", .access = FILE_WRITE_ATTRIBUTES},
             {.operation = "SetFileTime", .writeTime = kBillionSeconds},
             {.operation = "Cleanup"},
             {.operation = "CloseFile"}}},
        SequenceCase{"list the root",
                     u"\\",
                     ListRoot,
                     {{.operation = "OpenDirectory", .isDirectory = 1},
                      {.operation = "FindFiles"},
                      {.operation = "Cleanup"},
                      {.operation = "CloseFile"}}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) {
      // googletest accepts only letters, digits and underscores in parameter names, so every other
      // character becomes '_'. For example, "open with O_TRUNC" becomes open_with_O_TRUNC.
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) {
        // The cast keeps isalnum defined for bytes above 127.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// `ls -l` of a folder of 1,000 names costs one listing and no open per
// name: the attributes come with the listing.
TEST(ListingCostTest, LongListingOfAThousandNamesOpensNoName) {
  TempDir base("listing_cost");
  const std::string backing = base.Sub("backing");
  std::filesystem::create_directories(backing + "/many");
  // 1,000 one-byte files, named f0 through f999.
  for (int i = 0; i < 1000; ++i) {
    WriteFileBytes(backing + "/many/f" + std::to_string(i), "x");
  }
  Recorder recorder;
  LocalDrive local;
  local.root = backing;
  local.recorder = &recorder;
  MountedDrive drive(base.Sub("mounts"), &local);
  ASSERT_TRUE(drive.mounted());

  // The second round repeats the listing after the first, and must still cost one listing and no
  // opens.
  for (int round = 1; round <= 2; ++round) {
    recorder.Clear();
    int status = 0;
    const std::string listed =
        Shell("ls -l '" + drive.Path("many") + "' | wc -l", &status);
    EXPECT_EQ(listed, "1001\n");  // the "total" line and 1,000 names
    int listings = 0;
    int opensOfNames = 0;
    int calls = 0;
    for (const RecordedCall& call : recorder.Calls()) {
      ++calls;
      if (call.operation == "FindFiles") ++listings;
      // rfind with position 0 is a prefix test, so only names inside the folder count; the open of
      // \many itself lacks the trailing backslash and is not counted.
      if (call.operation == "CreateFile" &&
          call.name.rfind(u"\\many\\", 0) == 0) {
        ++opensOfNames;
      }
    }
    // Printed for inspection; only the two expectations below decide the result.
    std::cout << "ls -l of 1,000 names, round " << round << ": " << calls
              << " callbacks, " << listings << " listing(s), " << opensOfNames
              << " opens of names\n";
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(opensOfNames, 0);
  }
}

}  // namespace
}  // namespace tessory::drive_host::testing
