/*
 * Converts between the Windows records the callbacks fill (attribute bits, FILETIMEs, sizes split
 * in two DWORDs) and POSIX stat fields and modes. Both stat builders go through FillStat, which
 * zeroes the whole struct first; StatFromFindData may then replace only the permission bits. Times
 * shift by the 1601-to-1970 gap and scale 100-ns ticks, and any nonzero FILETIME comes back
 * unchanged after a round trip.
 */
#include "platform/dokan/attributes.h"

#include <cstring>

#include "platform/dokan/dokan.h"

namespace tessory::drive_host {

namespace {

// FILETIME counts 100-ns units, so 10^7 per second.
constexpr int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11'644'473'600;

// The high word is widened before the shift so its bits are not lost.
uint64_t Ticks(FILETIME time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

void FillStat(DWORD attributes, DWORD sizeHigh, DWORD sizeLow, FILETIME access,
              FILETIME write, Owner owner, struct stat* st) {
  // Every field not set below (device, inode, rdev) reads as 0.
  std::memset(st, 0, sizeof(*st));
  st->st_mode = ModeFromAttributes(attributes);
  // 1 for folders too: tools that walk trees (find) read 1 as "count
  // unknown" instead of deriving the number of subfolders from it.
  st->st_nlink = 1;
  st->st_uid = owner.uid;
  st->st_gid = owner.gid;
  // Widened like Ticks: high 1 and low 5 give 4 GiB + 5.
  st->st_size =
      static_cast<off_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
  st->st_blksize = 4096;
  // Whole 512-byte units rounded up, whatever st_blksize says: 1 byte gives 1 block, 513 bytes
  // give 2.
  st->st_blocks = (st->st_size + 511) / 512;
  st->st_atim = TimespecFromFileTime(access);
  st->st_mtim = TimespecFromFileTime(write);
  // Windows keeps no change time; the last write is the closest.
  st->st_ctim = st->st_mtim;
}

}  // namespace

timespec TimespecFromFileTime(FILETIME time) {
  const uint64_t ticks = Ticks(time);
  // Tested before the subtraction; otherwise a zero FILETIME would come out as -11644473600 s.
  if (ticks == 0) return timespec{0, 0};
  // Unsigned division, then the shift, so times before 1970 give negative seconds while the
  // remainder keeps nanos between 0 and 999999900.
  const int64_t seconds =
      static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDifference;
  const long nanos = static_cast<long>(ticks % kTicksPerSecond) * 100;
  return timespec{static_cast<time_t>(seconds), nanos};
}

FILETIME FileTimeFromTimespec(const timespec& time) {
  // Shifted to the 1601 origin before the sign test: tv_sec -11644473601 gives -1 and the zero
  // FILETIME.
  const int64_t seconds = static_cast<int64_t>(time.tv_sec) + kEpochDifference;
  if (seconds < 0) return FILETIME{0, 0};
  // The part of tv_nsec below 100 ns is dropped by the integer division.
  const uint64_t ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond +
                         static_cast<uint64_t>(time.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                  static_cast<DWORD>(ticks >> 32)};
}

mode_t ModeFromAttributes(DWORD attributes) {
  // Tested first, so a read-only folder still gets 0755.
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return S_IFDIR | 0755;
  if (attributes & FILE_ATTRIBUTE_READONLY) return S_IFREG | 0444;
  return S_IFREG | 0644;
}

DWORD AttributesForMode(DWORD currentAttributes, mode_t mode) {
  // Hidden, system and archive bits pass through; NORMAL is removed here and comes back only when
  // nothing else is left.
  DWORD attributes =
      currentAttributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
  // A write bit for anyone clears read-only: 0200 clears it, 0444 or 0555 sets it.
  if (mode & 0222) {
    attributes &= ~FILE_ATTRIBUTE_READONLY;
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

void StatFromFileInformation(const BY_HANDLE_FILE_INFORMATION& info,
                             Owner owner, struct stat* st) {
  FillStat(info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow,
           info.ftLastAccessTime, info.ftLastWriteTime, owner, st);
}

void StatFromFindData(const WIN32_FIND_DATAW& data, Owner owner,
                      struct stat* st) {
  FillStat(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow,
           data.ftLastAccessTime, data.ftLastWriteTime, owner, st);
  if (data.dwReserved0 & DOKAN_FIND_MODE_KNOWN) {
    // Only dwReserved0's 07777 bits are used; without the marker they are ignored, so an unmarked
    // 0600 still shows as 0644.
    st->st_mode = (st->st_mode & S_IFMT) | (data.dwReserved0 & 07777);
  }
}

}  // namespace tessory::drive_host
