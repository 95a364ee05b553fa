/*
 * Tests the Win32 file calls of platform/win32, mainly CreateFileW, ReadFile, WriteFile,
 * SetFilePointerEx, SetEndOfFile, GetFileInformationByHandle and CloseHandle. It checks their
 * results against the host's view, seen through POSIX calls and the testing file helpers. Each
 * test gets its own temporary directory from FileTest and builds paths with dir_.Sub. Most tests
 * run a table of Case entries. Before a call, a table loop sets the last error to kUntouched, so
 * an expected ERROR_SUCCESS proves the call wrote it. The threaded tests hand one handle to two
 * threads through SideBySide and check that shared-pointer writes and placed reads do not
 * interfere.
 */
#include "platform/win32/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "testing/temp_dir.h"

namespace {

using tessory::testing::ReadFileBytes;
using tessory::testing::TempDir;
using tessory::testing::WriteFileBytes;

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// CreateFileW is expected to overwrite this value. A test that expects ERROR_SUCCESS would fail if
// the call left it unchanged.
constexpr DWORD kUntouched = 999;  // a last-error value no call sets

// Turns the UTF-8 paths used by the host helpers into the UTF-16 form that CreateFileW and
// MoveFileW take.
std::u16string W(const std::string& osPath) { return Utf8ToUtf16(osPath); }

// Checks existence from the host side, independent of any handle. lstat looks at the name itself
// and does not follow a final symbolic link.
bool Exists(const std::string& osPath) {
  struct stat info;
  return lstat(osPath.c_str(), &info) == 0;
}

// Passes null security attributes and a null template, so the tests vary only the path, access,
// sharing, disposition and flags.
HANDLE Open(const std::string& path, DWORD access, DWORD share,
            DWORD disposition, DWORD flags = 0) {
  return CreateFileW(W(path).c_str(), access, share, nullptr, disposition,
                     flags, nullptr);
}

// Closes a handle at the end of a scope.
class Closer final {
 public:
  // Takes ownership of the handle. INVALID_HANDLE_VALUE is accepted and never closed, and the
  // class cannot be copied, so a handle is closed at most once.
  explicit Closer(HANDLE handle) : handle_(handle) {}
  ~Closer() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  HANDLE handle_;
};

class FileTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, so file names such as "f" or "folder" never carry state from
  // one test into another.
  TempDir dir_{"win32-file"};
};

// Covers every disposition on a file that exists and on one that does not. It checks whether the
// open succeeds, which last error is set, whether the file exists afterwards, and whether the old
// content survived.
TEST_F(FileTest, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    bool fileAfter;
    std::string contentAfter;
  };
  const Case cases[] = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, true, "old"},
      {CREATE_NEW, false, true, ERROR_SUCCESS, true, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, true, ""},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, true, ""},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, true, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, true, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, true, ""},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, true, ""},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own name (f0, f1, ...). A file created by one case would otherwise turn
    // the next "missing" case into an "existing" one.
    const std::string path = dir_.Sub("f" + std::to_string(n++));
    const std::string label = "disposition " + std::to_string(c.disposition) +
                              (c.exists ? " on existing" : " on missing");
    // An existing file starts as "old". Cases that keep it expect "old" back, and the truncating
    // ones (CREATE_ALWAYS, TRUNCATE_EXISTING) expect "".
    if (c.exists) WriteFileBytes(path, "old");
    SetLastError(kUntouched);
    HANDLE file = Open(path, kReadWrite, 0, c.disposition);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << label;
    EXPECT_EQ(GetLastError(), c.lastError) << label;
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(file));
    }
    // ASSERT stops the loop here because reading the content below only makes sense when the
    // existence result is right.
    ASSERT_EQ(Exists(path), c.fileAfter) << label;
    if (c.fileAfter) {
      EXPECT_EQ(ReadFileBytes(path), c.contentAfter) << label;
    }
  }
}

// Every case must fail with one precise error, and the host-side state must be left unchanged.
TEST_F(FileTest, UsualFailures) {
  WriteFileBytes(dir_.Sub("file"), "x");
  WriteFileBytes(dir_.Sub("readonly"), "x");
  // The 0444 mode makes the file read-only for the "write to" and "overwrite a read-only file"
  // cases.
  chmod(dir_.Sub("readonly").c_str(), 0444);
  std::filesystem::create_directory(dir_.Sub("folder"));
  struct Case {
    const char* name;
    std::string path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {"folder on the way missing", dir_.Sub("none/f"), GENERIC_READ,
       OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"create in missing folder", dir_.Sub("none/f"), kReadWrite,
       CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {"file on the way", dir_.Sub("file/f"), GENERIC_READ, OPEN_EXISTING, 0,
       ERROR_PATH_NOT_FOUND},
      {"folder without backup semantics", dir_.Sub("folder"), GENERIC_READ,
       OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"folder for writing", dir_.Sub("folder"), kReadWrite, OPEN_EXISTING, 0,
       ERROR_ACCESS_DENIED},
      {"folder overwritten", dir_.Sub("folder"), kReadWrite, CREATE_ALWAYS,
       FILE_FLAG_BACKUP_SEMANTICS, ERROR_ACCESS_DENIED},
      {"new on a folder name", dir_.Sub("folder"), kReadWrite, CREATE_NEW,
       FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_EXISTS},
      {"truncate without write access", dir_.Sub("file"), GENERIC_READ,
       TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {"no such disposition", dir_.Sub("file"), GENERIC_READ, 0, 0,
       ERROR_INVALID_PARAMETER},
      {"empty path", "", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"write to a read-only file", dir_.Sub("readonly"), GENERIC_WRITE,
       OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"overwrite a read-only file", dir_.Sub("readonly"), GENERIC_READ,
       CREATE_ALWAYS, 0, ERROR_ACCESS_DENIED},
      {"name too long", dir_.Sub(std::string(300, 'n')), GENERIC_READ,
       OPEN_EXISTING, 0, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(kUntouched);
    HANDLE file = Open(c.path, c.access, kShareAll, c.disposition, c.flags);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    // If a case opens by mistake, the handle is closed so that later cases are not affected by it.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  // The refused CREATE_ALWAYS on the read-only file must not have truncated it first.
  EXPECT_EQ(ReadFileBytes(dir_.Sub("readonly")), "x");
}

TEST_F(FileTest, FoldersOpenWithBackupSemantics) {
  std::filesystem::create_directory(dir_.Sub("folder"));
  // Access 0, read and read-write all open a folder once FILE_FLAG_BACKUP_SEMANTICS is given.
  // Without that flag the open fails, as UsualFailures shows.
  for (DWORD access : {DWORD{0}, GENERIC_READ, kReadWrite}) {
    SetLastError(kUntouched);
    HANDLE folder = Open(dir_.Sub("folder"), access, kShareAll, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
    // The value must be exactly the directory bit, with no archive or other attribute set.
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    char byte;
    DWORD got;
    // A folder handle opens, but data reads through it fail.
    EXPECT_FALSE(ReadFile(folder, &byte, 1, &got, nullptr));
    EXPECT_TRUE(CloseHandle(folder));
  }
  HANDLE again = Open(dir_.Sub("folder"), 0, kShareAll, OPEN_ALWAYS,
                      FILE_FLAG_BACKUP_SEMANTICS);
  // On an existing folder, OPEN_ALWAYS reports ERROR_ALREADY_EXISTS, as it does for a file.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseHandle(again));
  // A folder opened for reading flushes its names (makes them durable).
  HANDLE reading = Open(dir_.Sub("folder"), GENERIC_READ, kShareAll,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  EXPECT_TRUE(FlushFileBuffers(reading));
  EXPECT_TRUE(CloseHandle(reading));
}

TEST_F(FileTest, BothSeparatorsAndUtf8Names) {
  std::filesystem::create_directory(dir_.Sub("한글 폴더"));
  // Backslashes and Hangul names in UTF-16 reach the same file that the forward-slash UTF-8 path
  // names at the check below.
  std::u16string path = W(dir_.path()) + u"\\한글 폴더\\파일.txt";
  HANDLE file =
      CreateFileW(path.c_str(), kReadWrite, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written;
  ASSERT_TRUE(WriteFile(file, "ok", 2, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(ReadFileBytes(dir_.Sub("한글 폴더/파일.txt")), "ok");
}

// Shows that read and write permission follow the access mask alone. FILE_READ_ATTRIBUTES, or no
// access, allows neither.
TEST_F(FileTest, AccessDecidesReadsAndWrites) {
  const std::string path = dir_.Sub("f");
  WriteFileBytes(path, "0123");
  struct Case {
    const char* name;
    DWORD access;
    bool reads;
    bool writes;
  };
  const Case cases[] = {
      {"none", 0, false, false},
      {"attributes", FILE_READ_ATTRIBUTES, false, false},
      {"generic read", GENERIC_READ, true, false},
      {"read data", FILE_READ_DATA, true, false},
      {"generic write", GENERIC_WRITE, false, true},
      {"write data", FILE_WRITE_DATA, false, true},
      {"generic all", GENERIC_ALL, true, true},
  };
  for (const auto& c : cases) {
    HANDLE file = Open(path, c.access, kShareAll, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name;
    // Closes the handle at the end of each loop pass, including when an EXPECT fails.
    Closer closer(file);
    char buffer[4];
    // Set to a nonzero value first, so the check that a refused read stores 0 in the count means
    // something.
    DWORD count = 7;
    EXPECT_EQ(ReadFile(file, buffer, 4, &count, nullptr) != FALSE, c.reads)
        << c.name;
    if (!c.reads) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
      EXPECT_EQ(count, 0u) << c.name;
    }
    // Moves back to offset 0 after the read. A writer then writes "0123" over the same bytes and
    // leaves the pointer at 4.
    SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN);
    EXPECT_EQ(WriteFile(file, "0123", 4, &count, nullptr) != FALSE, c.writes)
        << c.name;
    if (!c.writes) {
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
    }
    // The pointer is at 4 for a writer, so the end stays at 4. For the others the call must fail,
    // or the end would be cut to 0. Either way the file keeps "0123" at the end.
    EXPECT_EQ(SetEndOfFile(file) != FALSE, c.writes) << c.name;
    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << c.name;
  }
  EXPECT_EQ(ReadFileBytes(path), "0123");
}

// With only FILE_APPEND_DATA, each write goes to the file's current end, not to a saved pointer.
TEST_F(FileTest, AppendOnlyAccessWritesAtTheEnd) {
  const std::string path = dir_.Sub("log");
  WriteFileBytes(path, "one,");
  HANDLE file = Open(path, FILE_APPEND_DATA, kShareAll, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written;
  EXPECT_TRUE(WriteFile(file, "two,", 4, &written, nullptr));
  // The file is now 14 bytes long, so the next write must land after "three,". A position kept
  // from the first write (8) would overwrite "thre".
  WriteFileBytes(path, "one,two,three,");  // grown by someone else
  EXPECT_TRUE(WriteFile(file, "four", 4, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(ReadFileBytes(path), "one,two,three,four");
}

TEST_F(FileTest, PointerReadsWritesAndEndOfFile) {
  HANDLE file = Open(dir_.Sub("f"), kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Closer closer(file);
  DWORD count;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);

  // Returns the new position, or -1 when SetFilePointerEx fails. `now` is preset to -1 so an
  // untouched out-value cannot pass as a position.
  auto seek = [file](LONGLONG distance, DWORD method) {
    LARGE_INTEGER move, now;
    move.QuadPart = distance;
    now.QuadPart = -1;
    return SetFilePointerEx(file, move, &now, method) ? now.QuadPart : -1;
  };
  EXPECT_EQ(seek(6, FILE_BEGIN), 6);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, 5, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "world");
  EXPECT_EQ(seek(0, FILE_CURRENT), 11) << "reads advance the pointer";
  ASSERT_TRUE(ReadFile(file, buffer, 5, &count, nullptr));
  EXPECT_EQ(count, 0u) << "at the end: success, nothing read";
  // The offset counts from the 11-byte end: 11 - 5 = 6.
  EXPECT_EQ(seek(-5, FILE_END), 6);
  // From 6, moving by -7 would reach -1. The call is refused, and the pointer stays at 6.
  EXPECT_EQ(seek(-7, FILE_CURRENT), -1);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // 7 is not one of FILE_BEGIN, FILE_CURRENT or FILE_END.
  EXPECT_EQ(seek(0, 7), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // SetEndOfFile cuts at the pointer, then extends with zeros.
  EXPECT_EQ(seek(5, FILE_BEGIN), 5);
  ASSERT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_EQ(seek(8, FILE_BEGIN), 8);
  ASSERT_TRUE(SetEndOfFile(file));
  // The size went from 11 down to 5 ("hello"), then up to 8, with bytes 5..7 filled with zeros.
  EXPECT_EQ(ReadFileBytes(dir_.Sub("f")), std::string("hello\0\0\0", 8));

  // A write beyond the end fills the gap with zeros.
  EXPECT_EQ(seek(10, FILE_BEGIN), 10);
  ASSERT_TRUE(WriteFile(file, "!", 1, &count, nullptr));
  // Writing at 10 into an 8-byte file makes bytes 8 and 9 zero, and the size becomes 11.
  EXPECT_EQ(ReadFileBytes(dir_.Sub("f")), std::string("hello\0\0\0\0\0!", 11));
  EXPECT_TRUE(FlushFileBuffers(file));
}

// Runs `routine` on two threads at once, with `a` and with `b`, and waits
// for both.
void SideBySide(LPTHREAD_START_ROUTINE routine, void* a, void* b) {
  // Both threads start before either wait. The arguments `a` and `b` must stay alive until the two
  // waits return, so callers pass objects from their own frame.
  HANDLE first = CreateThread(nullptr, 0, routine, a, 0, nullptr);
  HANDLE second = CreateThread(nullptr, 0, routine, b, 0, nullptr);
  WaitForSingleObject(first, INFINITE);
  WaitForSingleObject(second, INFINITE);
  CloseHandle(first);
  CloseHandle(second);
}

// Gives AppendRecords the shared handle and the byte that fills each of its records.
struct Appender {
  HANDLE file;
  char tag;
};

// Writes 500 records of 8 tag bytes at the handle's own pointer.
DWORD AppendRecords(void* parameter) {
  auto* appender = static_cast<Appender*>(parameter);
  // 500 records of 8 bytes from each of two threads make the 8000 bytes the test expects.
  const std::string record(8, appender->tag);
  for (int i = 0; i < 500; ++i) {
    DWORD written;
    // Stops at the first failed write and returns 1.
    if (!WriteFile(appender->file, record.data(), 8, &written, nullptr)) {
      return 1;
    }
  }
  return 0;
}

// One handle used by two threads at once: each write takes the pointer and
// advances it as one step, so no record overlaps another.
TEST_F(FileTest, OneHandleSharedByThreads) {
  HANDLE file = Open(dir_.Sub("f"), kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Appender a{file, 'a'}, b{file, 'b'};
  SideBySide(AppendRecords, &a, &b);
  CloseHandle(file);
  const std::string content = ReadFileBytes(dir_.Sub("f"));
  // Both threads finished every write, and nothing was lost to a lost pointer update.
  ASSERT_EQ(content.size(), 8000u);
  for (size_t at = 0; at < content.size(); at += 8) {
    // Each 8-byte block, starting at a multiple of 8, must be made of one tag only. A write that
    // started mid-record or overlapped another would mix 'a' and 'b' here.
    ASSERT_EQ(content.substr(at, 8), std::string(8, content[at])) << at;
  }
}

struct PlacedReader {
  HANDLE file;
  DWORD first;  // the offsets it reads: first, first + 16, ... below 64,000
  // Set by the reader thread on any mismatch. It is read only after SideBySide has joined both
  // threads.
  bool wrong = false;
};

// Reads every record of its own at its place, while another thread's
// placed reads move the handle's pointer: each read gets its bytes.
DWORD ReadPlacedRecords(void* parameter) {
  auto* reader = static_cast<PlacedReader*>(parameter);
  for (int round = 0; round < 20; ++round) {
    // Reader 0 takes offsets 0, 16, 32, ... and reader 8 takes 8, 24, 40, .... Together the two
    // readers cover all 8000 records, and their reads interleave on the same handle.
    for (DWORD at = reader->first; at < 64000; at += 16) {
      char record[8] = {};
      DWORD count = 0;
      // An OVERLAPPED with only Offset set asks for a read at that offset, whatever the handle's
      // pointer is.
      OVERLAPPED place{};
      place.Offset = at;
      if (!ReadFile(reader->file, record, 8, &count, &place) || count != 8 ||
          std::string(record, 8) != std::to_string(10000000 + at)) {
        reader->wrong = true;
      }
    }
  }
  return 0;
}

TEST_F(FileTest, ReadsAtTheirOwnPlaceShareAHandle) {
  std::string content;
  // Values from 10000000 to 10063992 all have 8 digits, so each record is 8 bytes and the file is
  // 64000 bytes.
  for (DWORD at = 0; at < 64000; at += 8) {
    content += std::to_string(10000000 + at);
  }
  WriteFileBytes(dir_.Sub("f"), content);
  HANDLE file =
      Open(dir_.Sub("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  PlacedReader a{file, 0}, b{file, 8};
  SideBySide(ReadPlacedRecords, &a, &b);
  EXPECT_FALSE(a.wrong);
  EXPECT_FALSE(b.wrong);
  // The pointer is left after a placed read; past the end, nothing is read.
  char record[8];
  DWORD count = 0;
  OVERLAPPED place{};
  // This is the last record. After the placed read the pointer sits at 64000, the end, so the
  // plain read that follows returns 0 bytes.
  place.Offset = 63992;
  ASSERT_TRUE(ReadFile(file, record, 8, &count, &place));
  ASSERT_TRUE(ReadFile(file, record, 8, &count, nullptr));
  EXPECT_EQ(count, 0u);
  // A placed read beyond the 64000-byte end succeeds and reads nothing, as a read at the end does.
  place.Offset = 70000;
  ASSERT_TRUE(ReadFile(file, record, 8, &count, &place));
  EXPECT_EQ(count, 0u);
  CloseHandle(file);
}

TEST_F(FileTest, InformationFromTheFile) {
  const std::string path = dir_.Sub("f");
  WriteFileBytes(path, "12345");
  // 2001-09-09 01:46:40 UTC; its FILETIME worked out by hand.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // A second name for the same file, so the link count becomes 2.
  ASSERT_EQ(link(path.c_str(), dir_.Sub("g").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  // Access 0 is enough to query information.
  HANDLE file = Open(path, 0, kShareAll, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Closer closer(file);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.nFileSizeHigh, 0u);
  EXPECT_EQ(info.nNumberOfLinks, 2u);
  const uint64_t index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  // The 64-bit file index is the two halves joined, and it must equal the host inode number. The
  // volume serial must equal the low 32 bits of st_dev.
  EXPECT_EQ(index, st.st_ino);
  EXPECT_EQ(info.dwVolumeSerialNumber, static_cast<DWORD>(st.st_dev));
  const uint64_t written =
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  // FILETIME counts 100 ns units from 1601: 1000000000 s × 10^7 + 116444736000000000 =
  // 126444736000000000, plus 5 for the 500 ns.
  EXPECT_EQ(written, 126444736000000005ull);
  const uint64_t accessed =
      (uint64_t{info.ftLastAccessTime.dwHighDateTime} << 32) |
      info.ftLastAccessTime.dwLowDateTime;
  EXPECT_EQ(accessed, 126444736000000000ull);

  // The chmod happens after the handle was opened. The next query must see it, so the information
  // is read from the file on each call.
  chmod(path.c_str(), 0444);
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  // The expected attribute is exactly read-only. The archive bit seen before is no longer
  // reported.
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileTest, SizeAboveFourGigabytesSplitsInHalves) {
  HANDLE file = Open(dir_.Sub("big"), kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  Closer closer(file);
  LARGE_INTEGER at;
  // 0x100000005 splits into a high half of 1 and a low half of 5.
  at.QuadPart = 0x100000005ll;  // sparse: no blocks are written
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(file, &info));
  EXPECT_EQ(info.nFileSizeHigh, 1u);
  EXPECT_EQ(info.nFileSizeLow, 5u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 0x100000005ll);
}

// Each case opens a first handle and then a second one. The second open must fail with
// ERROR_SHARING_VIOLATION when its access or share mode conflicts with the first.
TEST_F(FileTest, ShareModesBetweenHandles) {
  const std::string path = dir_.Sub("f");
  WriteFileBytes(path, "x");
  constexpr DWORD R = FILE_SHARE_READ, RW = R | FILE_SHARE_WRITE;
  struct Case {
    const char* name;
    DWORD firstAccess, firstShare, firstFlags;
    DWORD secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {"readers sharing read", GENERIC_READ, R, 0, GENERIC_READ, R, true},
      {"writer not shared", GENERIC_READ, R, 0, GENERIC_WRITE, RW, false},
      {"second must share the first's write", kReadWrite, RW, 0, GENERIC_READ,
       R, false},
      {"writers sharing both", kReadWrite, RW, 0, kReadWrite, RW, true},
      {"exclusive reader", GENERIC_READ, 0, 0, GENERIC_READ, kShareAll, false},
      {"attribute open beside exclusive", GENERIC_READ, 0, 0, 0, 0, true},
      {"exclusive beside attribute open", 0, 0, 0, kReadWrite, 0, true},
      {"delete-on-close needs delete shared", kReadWrite, kShareAll,
       FILE_FLAG_DELETE_ON_CLOSE, GENERIC_READ, RW, false},
      {"delete-on-close shared", kReadWrite, kShareAll,
       FILE_FLAG_DELETE_ON_CLOSE, GENERIC_READ, kShareAll, true},
  };
  for (const auto& c : cases) {
    // The file is rewritten for every case because the delete-on-close cases remove it when their
    // first handle closes.
    WriteFileBytes(path, "x");
    HANDLE first =
        Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING, c.firstFlags);
    ASSERT_NE(first, INVALID_HANDLE_VALUE) << c.name;
    SetLastError(kUntouched);
    HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens) << c.name;
    if (!c.secondOpens) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << c.name;
    }
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    CloseHandle(first);
  }
  // Once the conflicting handle is closed the open succeeds.
  WriteFileBytes(path, "x");
  HANDLE exclusive = Open(path, kReadWrite, 0, OPEN_EXISTING);
  // The first handle shares nothing, so this open is refused until that handle is closed.
  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING),
            INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
  HANDLE later = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_NE(later, INVALID_HANDLE_VALUE);
  CloseHandle(later);
}

// A CREATE_ALWAYS refused for sharing must not truncate the file before it fails.
TEST_F(FileTest, RefusedOverwriteLeavesTheContent) {
  const std::string path = dir_.Sub("f");
  WriteFileBytes(path, "keep");
  HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  Closer closer(reader);
  EXPECT_EQ(Open(path, kReadWrite, kShareAll, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadFileBytes(path), "keep");
}

TEST_F(FileTest, DeleteOnCloseRemovesAtTheLastClose) {
  const std::string path = dir_.Sub("Net_1.tmp");
  HANDLE temp = Open(path, kReadWrite, kShareAll, CREATE_ALWAYS,
                     FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(temp, INVALID_HANDLE_VALUE);
  DWORD count;
  ASSERT_TRUE(WriteFile(temp, "data", 4, &count, nullptr));
  HANDLE reader = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The deleting handle closes first, but the file stays while the reader's handle is open.
  ASSERT_TRUE(CloseHandle(temp));
  EXPECT_TRUE(Exists(path)) << "another handle is still open";
  ASSERT_TRUE(CloseHandle(reader));
  EXPECT_FALSE(Exists(path));

  // Renamed while open: the file goes under its new name.
  HANDLE moved =
      Open(path, kReadWrite, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(moved, INVALID_HANDLE_VALUE);
  // The deletion follows the file, not the name, so closing the handle removes "renamed".
  ASSERT_TRUE(MoveFileW(W(path).c_str(), W(dir_.Sub("renamed")).c_str()));
  ASSERT_TRUE(CloseHandle(moved));
  EXPECT_FALSE(Exists(dir_.Sub("renamed")));

  // A new file that took the name meanwhile is not removed.
  HANDLE replaced =
      Open(path, kReadWrite, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(replaced, INVALID_HANDLE_VALUE);
  // The name is unlinked and reused for a new file. Closing the old handle must leave that new
  // file alone.
  ASSERT_EQ(unlink(path.c_str()), 0);
  WriteFileBytes(path, "someone else's");
  ASSERT_TRUE(CloseHandle(replaced));
  EXPECT_EQ(ReadFileBytes(path), "someone else's");
}

TEST_F(FileTest, HandleCallsOnWrongHandlesFail) {
  EXPECT_EQ(CreateFileW(nullptr, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  char byte;
  DWORD count;
  LARGE_INTEGER size;
  // INVALID_HANDLE_VALUE and null are both handles that were never given out, so every call fails.
  for (HANDLE handle : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(handle, &byte, 1, &count, nullptr));
    EXPECT_FALSE(GetFileSizeEx(handle, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

}  // namespace
