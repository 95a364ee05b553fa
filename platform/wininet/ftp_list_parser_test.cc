/*
 * Checks the listing parser against a table of lines in the forms servers send, each row either
 * yielding an entry with an expected name, kind, size and UTC time, or yielding none. One test
 * walks the whole table, tracing each row's source and line so a failure names the line it came
 * from. LIST rows without a year are read as of the fixed moment kNow, so their expected years
 * follow from that moment. Two further tests check year inference for a yearless 29 February and
 * the conversion to FILETIME ticks.
 */
#include "platform/wininet/ftp_list_parser.h"

#include <time.h>

#include <string>

#include "gtest/gtest.h"

namespace tessory::ftp {
namespace {

// "YYYY-MM-DD HH:MM:SS" UTC as seconds since 1970.
int64_t Utc(const char* text) {
  // Zero-initialised so fields strptime does not set (such as tm_isdst) start at zero; timegm then
  // reads the fields as UTC, the same zone the parser assumes for LIST times.
  tm t{};
  // An EXPECT rather than an ASSERT, since gtest's ASSERT macros return void and cannot sit in a
  // function that returns a value; a malformed text records a failure and still returns something.
  EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &t), nullptr) << text;
  return static_cast<int64_t>(timegm(&t));
}

// One table row; name, isFolder, size and modified are only compared when yields is true, so rows
// that yield nothing leave modified null.
struct LineCase {
  const char* source;  // which server sends lines of this form
  ListingFormat format;
  std::string line;
  bool yields;  // false: the line gives no entry
  std::string name;
  bool isFolder;
  uint64_t size;
  const char* modified;
};

constexpr auto kList = ListingFormat::kList;
constexpr auto kMlsd = ListingFormat::kMlsd;
// LIST lines without a year are read as of this moment.
constexpr const char* kNow = "2024-03-15 12:00:00";

// Worked years with now at 2024-03-15 12:00 UTC: Dec 13 00:08 in 2024 would be months ahead, so it
// falls back to 2023. Mar 16 10:00 is 22 hours ahead, inside the day of slack, so it stays 2024;
// Mar 17 10:00 is 46 hours ahead, so it becomes 2023. 9223372036854775808 is INT64_MAX plus one,
// and the MLSD size is UINT64_MAX (20 digits, still parsed); Finish clamps both to INT64_MAX. In
// the ACL row only mode characters 1 to 9 are checked, so the trailing "+" passes, and the name
// keeps its leading space because the name starts just one character after the time.
const LineCase kLines[] = {
    // Unix "ls -l" forms.
    {"vsftpd", kList,
     "-rw-r--r--    1 1001     0              12 Dec 13 00:08 a.txt", true,
     "a.txt", false, 12, "2023-12-13 00:08:00"},
    {"vsftpd", kList,
     "drwxr-xr-x    2 1001     0            4096 Mar 01 09:30 sub dir", true,
     "sub dir", true, 0, "2024-03-01 09:30:00"},
    {"vsftpd", kList,
     "-rw-r--r--    1 ftp      ftp       1048576 Jan 05  2021 old file.bin",
     true, "old file.bin", false, 1048576, "2021-01-05 00:00:00"},
    {"vsftpd", kList,
     "-rw-r--r--    1 ftp      ftp    6442450944 Jan 05  2021 big.iso", true,
     "big.iso", false, 6442450944ull, "2021-01-05 00:00:00"},
    // Sizes past the largest signed one are shown as the largest.
    {"vsftpd", kList,
     "-rw-r--r--    1 ftp      ftp    9223372036854775808 Jan 05  2021 "
     "huge.bin",
     true, "huge.bin", false, 9223372036854775807ull, "2021-01-05 00:00:00"},
    {"proftpd", kMlsd,
     "type=file;size=18446744073709551615;modify=20210105000000; max.bin", true,
     "max.bin", false, 9223372036854775807ull, "2021-01-05 00:00:00"},
    {"proftpd", kList,
     "-rw-r--r--   1 ftp      ftp           123 Mar  4 09:05 report.txt\r",
     true, "report.txt", false, 123, "2024-03-04 09:05:00"},
    {"proftpd", kList,
     "lrwxrwxrwx   1 ftp      ftp            10 Mar  4 09:05 latest -> "
     "report.txt",
     true, "latest", false, 10, "2024-03-04 09:05:00"},
    {"pure-ftpd", kList,
     "-rw-r--r--    1 1000       1000             5 Jan 10 12:00 a.txt", true,
     "a.txt", false, 5, "2024-01-10 12:00:00"},
    {"pure-ftpd", kList,
     "drwxr-xr-x    2 1000       1000          4096 Feb 29  2020 leap", true,
     "leap", true, 0, "2020-02-29 00:00:00"},
    {"no group column", kList,
     "-rw-r--r--    1 owner    512 Jul  1 08:30 no group.txt", true,
     "no group.txt", false, 512, "2023-07-01 08:30:00"},
    {"ACL marker", kList,
     "-rw-r--r--+   1 owner group  7 Mar 15 11:00  leading space", true,
     " leading space", false, 7, "2024-03-15 11:00:00"},
    // A day of clock skew still counts as this year; more is last year's.
    {"skew", kList, "-rw-r--r-- 1 o g 1 Mar 16 10:00 tomorrow", true,
     "tomorrow", false, 1, "2024-03-16 10:00:00"},
    {"skew", kList, "-rw-r--r-- 1 o g 1 Mar 17 10:00 last year", true,
     "last year", false, 1, "2023-03-17 10:00:00"},
    {"Korean name", kList,
     "-rw-r--r-- 1 o g 3 Mar 01 10:00 \xC7\xD1\xB1\xDB.txt", true,
     "\xC7\xD1\xB1\xDB.txt", false, 3, "2024-03-01 10:00:00"},
    {"total line", kList, "total 12", false, "", false, 0, nullptr},
    {"dot", kList, "drwxr-xr-x 2 ftp ftp 4096 Jan 01 00:00 .", false, "", false,
     0, nullptr},
    {"dot dot", kList, "drwxr-xr-x 2 ftp ftp 4096 Jan 01 00:00 ..", false, "",
     false, 0, nullptr},
    {"device", kList, "crw-rw----    1 root tty 4, 0 Jan 01 00:00 tty0", false,
     "", false, 0, nullptr},
    {"backslash", kList, "-rw-r--r-- 1 ftp ftp 1 Jan 01 00:00 a\\..\\b", false,
     "", false, 0, nullptr},
    {"no name", kList, "-rw-r--r-- 1 ftp ftp 1 Jan 01 00:00", false, "", false,
     0, nullptr},
    {"blank", kList, "", false, "", false, 0, nullptr},
    // DOS / IIS forms.
    {"IIS", kList, "01-02-20  10:00AM       <DIR>          folder name", true,
     "folder name", true, 0, "2020-01-02 10:00:00"},
    {"IIS", kList, "12-31-2020  11:59PM                 1234 file.txt", true,
     "file.txt", false, 1234, "2020-12-31 23:59:00"},
    {"IIS", kList, "06-15-21  12:05AM                    0 midnight.txt", true,
     "midnight.txt", false, 0, "2021-06-15 00:05:00"},
    {"IIS", kList, "06-15-21  12:05PM                    7 noon.txt", true,
     "noon.txt", false, 7, "2021-06-15 12:05:00"},
    {"IIS 24-hour", kList, "06-15-1999  17:45                   9 old.txt",
     true, "old.txt", false, 9, "1999-06-15 17:45:00"},
    {"IIS bad date", kList, "13-45-21  12:05PM        7 bad.txt", false, "",
     false, 0, nullptr},
    // MLSD fact lines.
    {"pure-ftpd", kMlsd,
     "type=file;size=5;modify=20240110120000;UNIX.mode=0644;UNIX.uid=1000;"
     "UNIX.gid=1000;unique=803g1a2b3; a.txt",
     true, "a.txt", false, 5, "2024-01-10 12:00:00"},
    {"proftpd", kMlsd,
     "modify=20240110120000;perm=adfrw;size=5;type=file;unique=FD00U1A2B;"
     "UNIX.group=1000;UNIX.groupname=ftp;UNIX.mode=0644;UNIX.owner=1000;"
     "UNIX.ownername=ftp; report 2024.txt\r",
     true, "report 2024.txt", false, 5, "2024-01-10 12:00:00"},
    {"proftpd", kMlsd,
     "modify=20200102030405;perm=flcdmpe;type=dir;unique=FD00U1A2C;"
     "UNIX.mode=0755; sub dir",
     true, "sub dir", true, 0, "2020-01-02 03:04:05"},
    {"fraction, upper case", kMlsd,
     "Type=File;Size=3;Modify=20200102030405.123; a b;c=d.txt", true,
     "a b;c=d.txt", false, 3, "2020-01-02 03:04:05"},
    {"link target with slashes", kMlsd,
     "type=OS.unix=slink:/srv/ftp/target;size=6;modify=20200102030405; link",
     true, "link", false, 6, "2020-01-02 03:04:05"},
    {"name with slash", kMlsd, "type=file;size=3;modify=20200102030405; a/b",
     false, "", false, 0, nullptr},
    {"cdir", kMlsd, "type=cdir;modify=20200102030405; .", false, "", false, 0,
     nullptr},
    {"pdir", kMlsd, "type=pdir;modify=20200102030405; ..", false, "", false, 0,
     nullptr},
    {"cdir with path", kMlsd, "type=cdir;modify=20200102030405; /home/ftp",
     false, "", false, 0, nullptr},
    {"bad size", kMlsd, "type=file;size=12x;modify=20200102030405; x", false,
     "", false, 0, nullptr},
    {"no facts separator", kMlsd, "type=file;size=1", false, "", false, 0,
     nullptr},
    // The lines after a line break in a name carry no facts.
    {"rest of a name", kMlsd, "second part.txt", false, "", false, 0, nullptr},
    {"rest of a name, leading space", kMlsd, " part.txt", false, "", false, 0,
     nullptr},
    {"rest of a name that looks like facts", kMlsd, "size=3; part.txt", false,
     "", false, 0, nullptr},
    {"facts without an end", kMlsd, "type=file;size=3 a.txt", false, "", false,
     0, nullptr},

};

// The ASSERT on yields returns from the whole test at the first mismatch, so later rows go
// unchecked until it is fixed; the continue keeps Utc from ever being handed a null modified.
TEST(FtpListParserTest, ReadsTheLinesServersSend) {
  const int64_t now = Utc(kNow);
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string(c.source) + ": \"" + c.line + "\"");
    // Rows whose line ends in "\r" rely on ParseListingLine dropping the CR before either parser
    // sees the line.
    const std::optional<FtpListEntry> entry =
        ParseListingLine(c.line, c.format, now);
    ASSERT_EQ(entry.has_value(), c.yields);
    if (!entry) continue;
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->isFolder, c.isFolder);
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->modifiedUnix, Utc(c.modified));
  }
}

// With now at 2025-03-01, InferYear tries 2025 first, where 29 February does not exist; 2024 has
// it and lies before now, so 2024 is chosen.
TEST(FtpListParserTest, AYearlessTwentyNinthOfFebruaryGoesBackToALeapYear) {
  const std::optional<FtpListEntry> entry = ParseListLine(
      "-rw-r--r-- 1 o g 1 Feb 29 10:00 leap", Utc("2025-03-01 00:00:00"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->modifiedUnix, Utc("2024-02-29 10:00:00"));
}

// 0 seconds is 11644473600 seconds after 1601, times 10000000 ticks each; one second more adds
// 10000000 ticks. One second before 1601 is below the epoch and gives 0.
TEST(FtpListParserTest, FileTimeTicksCountFrom1601) {
  EXPECT_EQ(UnixToFileTimeTicks(0), 116444736000000000ull);
  EXPECT_EQ(UnixToFileTimeTicks(1), 116444736010000000ull);
  EXPECT_EQ(UnixToFileTimeTicks(-11644473601), 0u);
}

}  // namespace
}  // namespace tessory::ftp
