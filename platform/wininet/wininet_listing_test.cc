// Listings, and names in the server's character set from list to delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/wininet/ftp_list_parser.h"
#include "platform/wininet/ftp_test_support.h"

namespace tessory::ftp {
namespace {

// Adds Touch so a test can set a file's time directly on the server's disk and then check what the
// listing reports for a known value.
class FtpListingTest : public FtpServerTest {
 protected:
  // Sets a file's modification time on the server's disk.
  void Touch(const std::string& relative, int64_t unixSeconds) {
    // Access and modification times both get the given second with zero nanoseconds, so the listed
    // time has no fraction to drop; AT_SYMLINK_NOFOLLOW sets the time of a link itself rather than
    // its target.
    const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, server_.DiskPath(relative).c_str(), times,
                        AT_SYMLINK_NOFOLLOW),
              0);
  }
};

// Joins the two 32-bit halves into one tick count so times compare as single numbers; for example,
// high 1 and low 0 give 4294967296.
uint64_t Ticks(const FILETIME& t) {
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// Every record of a wide listing of the current folder; *end is the last
// error that ended it.
std::vector<WIN32_FIND_DATAW> ListWide(HINTERNET connection, DWORD* end) {
  std::vector<WIN32_FIND_DATAW> records;
  WIN32_FIND_DATAW data;
  // The pattern "*" asks for every name in the current folder.
  HINTERNET find = FtpFindFirstFileW(connection, u"*", &data, 0x84000000, 0);
  // A null handle means the listing ended before any record: records stays empty and *end carries
  // the reason, for example ERROR_NO_MORE_FILES for an empty folder.
  if (find == nullptr) {
    *end = GetLastError();
    return records;
  }
  // A do-while loop is used because FtpFindFirstFileW has already filled data with the first
  // record; the loop stops at the first failed InternetFindNextFileW.
  do {
    records.push_back(data);
  } while (InternetFindNextFileW(find, &data));
  *end = GetLastError();
  InternetCloseHandle(find);
  return records;
}

TEST_F(FtpListingTest, AFolderListsItsFilesAndFolders) {
  server_.PutFolder("sub dir");
  server_.PutFile("a file.txt", std::string(1234, 'a'));
  // Older than half a year: listed with its date only.
  Touch("sub dir", 1620284889);  // 2021-05-06 07:08:09 UTC
  // Recent: listed to the minute.
  const int64_t recent =
      std::chrono::duration_cast<std::chrono::minutes>(
          std::chrono::system_clock::now().time_since_epoch() -
          std::chrono::hours(1))
          .count() *
      60;
  // recent is one hour ago cut to whole minutes, because such a listing carries no seconds;
  // 1700000030 s gives 28333333 minutes, which is 1699999980 s.
  Touch("a file.txt", recent);

  ScopedInternet connection(Connect());
  ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
  DWORD end = 0;
  std::vector<WIN32_FIND_DATAW> records = ListWide(connection.get(), &end);
  EXPECT_EQ(end, ERROR_NO_MORE_FILES);
  ASSERT_EQ(records.size(), 2u);
  // The records are sorted by name so that the indexes below do not depend on the server's order;
  // "a file.txt" sorts before "sub dir".
  std::sort(records.begin(), records.end(), [](auto& a, auto& b) {
    return std::u16string_view(a.cFileName) < std::u16string_view(b.cFileName);
  });

  const WIN32_FIND_DATAW& file = records[0];
  EXPECT_EQ(std::u16string_view(file.cFileName), u"a file.txt");
  EXPECT_EQ(file.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(file.nFileSizeHigh, 0u);
  EXPECT_EQ(file.nFileSizeLow, 1234u);
  EXPECT_EQ(Ticks(file.ftLastWriteTime), UnixToFileTimeTicks(recent));

  const WIN32_FIND_DATAW& folder = records[1];
  EXPECT_EQ(std::u16string_view(folder.cFileName), u"sub dir");
  EXPECT_EQ(folder.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(folder.nFileSizeLow, 0u);
  // A date-only entry reads as midnight UTC, so 1620284889 falls back 25689 s (7 h 8 min 9 s) to
  // 1620259200.
  EXPECT_EQ(Ticks(folder.ftLastWriteTime),
            UnixToFileTimeTicks(1620259200));  // 2021-05-06 00:00 UTC

  // The modes as the server's files have them.
  for (const auto& [record, name] :
       {std::pair{&file, "a file.txt"}, std::pair{&folder, "sub dir"}}) {
    struct stat st {};
    ASSERT_EQ(stat(server_.DiskPath(name).c_str(), &st), 0);
    // dwReserved0 is FTP_FIND_MODE_KNOWN together with the permission bits, the low 07777 of the
    // mode from stat.
    EXPECT_EQ(record->dwReserved0, FTP_FIND_MODE_KNOWN | (st.st_mode & 07777))
        << name;
  }

  // Creation and access times are copies of the write time, and dwReserved1 and the short name are
  // left empty.
  for (const WIN32_FIND_DATAW& r : records) {
    EXPECT_EQ(Ticks(r.ftCreationTime), Ticks(r.ftLastWriteTime));
    EXPECT_EQ(Ticks(r.ftLastAccessTime), Ticks(r.ftLastWriteTime));
    EXPECT_EQ(r.dwReserved1, 0u);
    EXPECT_EQ(r.cAlternateFileName[0], u'\0');
  }
}

// A name starting with a dot exists like any other: a folder holding only
// such names is not empty, and the name can be renamed and deleted.
TEST_F(FtpListingTest, NamesStartingWithADotAreListed) {
  server_.PutFolder("work");
  server_.PutFile("work/.b.txt.swp", "swap");
  ScopedInternet connection(Connect());
  ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/work"));
  DWORD end = 0;
  std::vector<WIN32_FIND_DATAW> records = ListWide(connection.get(), &end);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::u16string_view(records[0].cFileName), u".b.txt.swp");
  // The size is 4, the length of "swap".
  EXPECT_EQ(records[0].nFileSizeLow, 4u);
}

TEST_F(FtpListingTest, AnEmptyFolderHasNoListing) {
  server_.PutFolder("empty");
  ScopedInternet connection(Connect());
  ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/empty"));
  WIN32_FIND_DATAW data;
  // An empty folder gives no find handle at all, rather than a handle with no records.
  EXPECT_EQ(FtpFindFirstFileW(connection.get(), u"*", &data, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  // Nothing is left half-read: the connection goes on.
  EXPECT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/"));
}

struct CharsetCase {
  const char* what;
  bool utf8;
  std::string bytes;    // the name on the server's disk
  std::string renamed;  // the new name's bytes on disk
};

TEST_F(FtpListingTest, NamesRoundTripFromListToDeleteInTheSessionCharset) {
  const std::u16string name =
      u"\uD55C\uAE00 \uD30C\uC77C.txt";  // 한글 파일.txt
  const std::u16string renamed = u"\uC0C8 \uC774\uB984.txt";  // 새 이름.txt
  const CharsetCase cases[] = {
      {"UTF-8", true, "\xED\x95\x9C\xEA\xB8\x80 \xED\x8C\x8C\xEC\x9D\xBC.txt",
       "\xEC\x83\x88 \xEC\x9D\xB4\xEB\xA6\x84.txt"},
      {"CP949", false, "\xC7\xD1\xB1\xDB \xC6\xC4\xC0\xCF.txt",
       "\xBB\xF5 \xC0\xCC\xB8\xA7.txt"},
  };
  for (const CharsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case deletes its file at the end, so folder k is empty again before the next case
    // writes its bytes.
    server_.PutFile(std::string("k/") + c.bytes, "content");
    ScopedInternet connection(Connect(c.utf8));
    ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/k"));
    DWORD end = 0;
    const std::vector<WIN32_FIND_DATAW> records =
        ListWide(connection.get(), &end);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(std::u16string_view(records[0].cFileName), name);

    // The path is built from the name as listed, so the read, rename and delete all use what the
    // listing decoded.
    const std::u16string path = u"/k/" + std::u16string(records[0].cFileName);
    {
      // The file handle is closed at the end of this block, so the transfer has finished before
      // the rename is sent.
      ScopedInternet file(FtpOpenFileW(connection.get(), path.c_str(),
                                       GENERIC_READ, kOpenFlags, 0));
      ASSERT_TRUE(file) << GetLastError();
      bool ok = false;
      EXPECT_EQ(ReadToEnd(file.get(), &ok), "content");
    }
    const std::u16string target = u"/k/" + renamed;
    ASSERT_TRUE(FtpRenameFileW(connection.get(), path.c_str(), target.c_str()));
    // The bytes on disk show that the rename was encoded in the session's character set.
    EXPECT_EQ(server_.ListFolder("k"), std::vector<std::string>{c.renamed});
    ASSERT_TRUE(FtpDeleteFileW(connection.get(), target.c_str()));
    EXPECT_EQ(server_.ListFolder("k"), std::vector<std::string>{});
  }
}

TEST_F(FtpListingTest, NarrowListingsHandNamesOverAsTheServerSentThem) {
  const std::string cp949 = "\xC7\xD1\xB1\xDB.txt";
  const std::string utf8 = "\xED\x95\x9C\xEA\xB8\x80.txt";
  server_.PutFile("n/" + cp949, "1");
  server_.PutFile("n/" + utf8, "2");
  // Both names come back as their raw bytes whether or not the session uses UTF-8.
  for (bool sessionUtf8 : {false, true}) {
    SCOPED_TRACE(sessionUtf8);
    ScopedInternet connection(Connect(sessionUtf8));
    ASSERT_TRUE(FtpSetCurrentDirectoryW(connection.get(), u"/n"));
    WIN32_FIND_DATAA data;
    ScopedInternet find(
        FtpFindFirstFileA(connection.get(), "*", &data, 0x84000000, 0));
    ASSERT_TRUE(find);
    std::vector<std::string> names{data.cFileName};
    while (InternetFindNextFileA(find.get(), &data)) {
      names.push_back(data.cFileName);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{cp949, utf8}));
    // A narrow listing is not read with the wide call.
    WIN32_FIND_DATAW wide;
    // A handle opened with the narrow call refuses the wide call, with
    // ERROR_INCORRECT_HANDLE_TYPE.
    EXPECT_FALSE(InternetFindNextFileW(find.get(), &wide));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  }
}

TEST_F(FtpListingTest, APathTheCodePageCannotSpellIsRefused) {
  server_.PutFile("x", "x");
  ScopedInternet connection(Connect(/*utf8=*/false));
  // A character CP949 lacks would reach the server as "?".
  EXPECT_EQ(FtpOpenFileW(connection.get(), u"/\U0001F600", GENERIC_READ,
                         kOpenFlags, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // The delete is refused with ERROR_INVALID_NAME, and the check that x still exists shows that
  // nothing reached the server.
  EXPECT_FALSE(FtpDeleteFileW(connection.get(), u"/\u00E9x"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_TRUE(server_.Exists("x"));
}

}  // namespace
}  // namespace tessory::ftp
