/*
 * Table-driven checks of the conversions in attributes.cc: FILETIME to timespec and back at the
 * epoch, past 2038 and before 1970; attributes to modes; chmod modes to attributes; and stat
 * records built from a listing and from a handle. Each loop streams its case's label or inputs
 * into the expectation, so a failure names the case.
 */
#include "platform/dokan/attributes.h"

#include <gtest/gtest.h>

#include <ios>

#include "platform/dokan/dokan.h"

namespace tessory::drive_host {
namespace {

// The cast to DWORD keeps the low 32 bits; low word first, as FILETIME's fields are ordered.
FILETIME Ticks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// 116444736000000000 is 11644473600 s times 10^7, the epoch counted from 1601; each case adds or
// subtracts from it.
TEST(FileTimeTest, ConvertsBothWays) {
  const struct {
    const char* what;
    uint64_t ticks;
    time_t seconds;
    long nanos;
  } cases[] = {
      {"the epoch", 116444736000000000ull, 0, 0},
      {"a billion seconds, and 100 ns", 126444736000000001ull, 1000000000, 100},
      {"after 2038 (64-bit)", 116444736000000000ull + 4102444800ull * 10000000,
       4102444800, 0},
      {"before 1970", 116444736000000000ull - 10000000, -1, 0},
  };
  // Each case goes FILETIME, timespec, FILETIME; the zero FILETIME is left out here since it comes
  // back as the epoch's ticks, not zero.
  for (const auto& c : cases) {
    const timespec time = TimespecFromFileTime(Ticks(c.ticks));
    EXPECT_EQ(time.tv_sec, c.seconds) << c.what;
    EXPECT_EQ(time.tv_nsec, c.nanos) << c.what;
    const FILETIME back = FileTimeFromTimespec(time);
    EXPECT_EQ(back.dwLowDateTime, Ticks(c.ticks).dwLowDateTime) << c.what;
    EXPECT_EQ(back.dwHighDateTime, Ticks(c.ticks).dwHighDateTime) << c.what;
  }
}

TEST(FileTimeTest, NoTimeAndTimesBefore1601) {
  // The no-time path: zero ticks give the epoch, not a date in 1601.
  const timespec none = TimespecFromFileTime(FILETIME{0, 0});
  EXPECT_EQ(none.tv_sec, 0);
  EXPECT_EQ(none.tv_nsec, 0);
  // One second before 1601: adding the gap gives -1, so the result is the zero FILETIME.
  const FILETIME early = FileTimeFromTimespec(timespec{-11644473601, 0});
  EXPECT_EQ(early.dwLowDateTime, 0u);
  EXPECT_EQ(early.dwHighDateTime, 0u);
}

TEST(ModeTest, AttributesBecomeModes) {
  const struct {
    DWORD attributes;
    mode_t mode;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, S_IFREG | 0644},
      {FILE_ATTRIBUTE_ARCHIVE, S_IFREG | 0644},
      {0, S_IFREG | 0644},
      {FILE_ATTRIBUTE_READONLY, S_IFREG | 0444},
      {FILE_ATTRIBUTE_DIRECTORY, S_IFDIR | 0755},
      // The root as the drive reports it: folder, system, hidden.
      {0x16, S_IFDIR | 0755},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, S_IFDIR | 0755},
  };
  for (const auto& c : cases) {
    // A read-only folder still shows 0755, because the folder bit is checked before the read-only
    // bit.
    EXPECT_EQ(ModeFromAttributes(c.attributes), c.mode) << c.attributes;
  }
}

// The folder rows show the folder bit is always dropped: with 0755 nothing remains and NORMAL is
// returned, with 0555 only READONLY is left. HIDDEN survives while 0600 clears READONLY.
TEST(ModeTest, ChmodSetsOnlyTheReadOnlyAttribute) {
  const struct {
    DWORD current;
    mode_t mode;
    DWORD expected;
  } cases[] = {
      {FILE_ATTRIBUTE_NORMAL, 0444, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_NORMAL, 0200, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY, 0644, FILE_ATTRIBUTE_NORMAL},
      {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 0600,
       FILE_ATTRIBUTE_HIDDEN},
      {FILE_ATTRIBUTE_ARCHIVE, 0400,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_DIRECTORY, 0555, FILE_ATTRIBUTE_READONLY},
      {FILE_ATTRIBUTE_DIRECTORY, 0755, FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AttributesForMode(c.current, c.mode), c.expected)
        << c.current << " " << c.mode;
  }
}

TEST(StatTest, ListedEntriesAndHandleInformationGiveTheSameStat) {
  const Owner owner{1000, 100};
  WIN32_FIND_DATAW data{};
  data.dwFileAttributes = FILE_ATTRIBUTE_READONLY;
  data.nFileSizeHigh = 1;  // 4 GiB + 5: sizes are 64-bit
  data.nFileSizeLow = 5;
  data.ftLastWriteTime = Ticks(126444736000000000ull);
  data.ftLastAccessTime = Ticks(116444736000000000ull);
  struct stat fromListing;
  // dwReserved0 is 0 from value-initialization, so no listed mode replaces the read-only 0444.
  StatFromFindData(data, owner, &fromListing);
  EXPECT_EQ(fromListing.st_mode, S_IFREG | 0444);
  EXPECT_EQ(fromListing.st_size, (off_t{1} << 32) + 5);
  // The 4 GiB + 5 size rounded up to whole 512-byte units.
  EXPECT_EQ(fromListing.st_blocks, ((off_t{1} << 32) + 5 + 511) / 512);
  EXPECT_EQ(fromListing.st_uid, 1000u);
  EXPECT_EQ(fromListing.st_gid, 100u);
  // 126444736000000000 ticks are 10^9 s after 1970; ctim copies mtim.
  EXPECT_EQ(fromListing.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(fromListing.st_ctim.tv_sec, 1000000000);
  // The access time is exactly the epoch's ticks, so it gives 0 through the arithmetic rather than
  // through the zero-FILETIME path.
  EXPECT_EQ(fromListing.st_atim.tv_sec, 0);
  EXPECT_EQ(fromListing.st_nlink, 1u);

  // The same fields in the handle record, so only the entry point differs between the two stats.
  BY_HANDLE_FILE_INFORMATION information{};
  information.dwFileAttributes = data.dwFileAttributes;
  information.nFileSizeHigh = data.nFileSizeHigh;
  information.nFileSizeLow = data.nFileSizeLow;
  information.ftLastWriteTime = data.ftLastWriteTime;
  information.ftLastAccessTime = data.ftLastAccessTime;
  struct stat fromHandle;
  StatFromFileInformation(information, owner, &fromHandle);
  EXPECT_EQ(fromHandle.st_mode, fromListing.st_mode);
  EXPECT_EQ(fromHandle.st_size, fromListing.st_size);
  EXPECT_EQ(fromHandle.st_mtim.tv_sec, fromListing.st_mtim.tv_sec);
}

// A listed entry that carries its mode shows it, whatever its attributes
// say; the type stays the attributes'.
TEST(AttributesTest, AListedModeIsShownAsListed) {
  struct Case {
    DWORD attributes;
    DWORD reserved0;
    mode_t expected;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_NORMAL, DOKAN_FIND_MODE_KNOWN | 0600, S_IFREG | 0600},
      {FILE_ATTRIBUTE_READONLY, DOKAN_FIND_MODE_KNOWN | 0555, S_IFREG | 0555},
      {FILE_ATTRIBUTE_DIRECTORY, DOKAN_FIND_MODE_KNOWN | 0700, S_IFDIR | 0700},
      {FILE_ATTRIBUTE_NORMAL, 0600, S_IFREG | 0644},  // not marked: default
  };
  for (const Case& c : cases) {
    // Value-initialized each time: zero sizes and zero times, which take the no-time path.
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = c.attributes;
    data.dwReserved0 = c.reserved0;
    struct stat st;
    StatFromFindData(data, Owner{0, 0}, &st);
    // Printed in octal to match the mode literals.
    EXPECT_EQ(st.st_mode, c.expected) << std::oct << c.reserved0;
  }
}

}  // namespace
}  // namespace tessory::drive_host
