/*
 * Calls the volume callbacks directly, with no server, against a cache folder in a temporary
 * directory that holds a.txt. The tests check the fixed volume description and how it is cut to
 * fit small buffers. They also check attributes set on the cache copy, security records built from
 * the cache copy and the listed mode, the MAX_PATH bound on cache paths, and requests that are
 * accepted with result 0.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/callbacks/callbacks.h"
#include "fs/engine.h"
#include "fs/listing/directory_cache.h"
#include "fs/session/mount_session.h"
#include "gtest/gtest.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"
#include "platform/wininet/wininet.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::u16string error;
    // Each test gets its own cache folder holding a.txt, so requests for a.txt find a cache copy
    // and requests for none.txt do not.
    ASSERT_TRUE(AdoptCacheFolder(Utf8ToUtf16(dir_.Sub("cache")), &error));
    testing::WriteFileBytes(dir_.Sub("cache/a.txt"), "a");
  }
  testing::TempDir dir_{"volume"};
};

TEST_F(VolumeTest, VolumeDescriptionIsFixed) {
  char16_t name[64], fsName[64];
  DWORD serial = 0, component = 0, flags = 0;
  DOKAN_FILE_INFO info{};
  ASSERT_EQ(GetVolumeInformation(name, 64, &serial, &component, &flags, fsName,
                                 64, &info),
            0);
  EXPECT_EQ(std::u16string(name), u"Quelta Tessory");
  EXPECT_EQ(std::u16string(fsName), u"RAVUR");
  EXPECT_EQ(serial, 0x19831116u);
  EXPECT_EQ(component, 256u);
  EXPECT_EQ(flags, 0x10Fu);

  // Small buffers get what fits, terminated, and nothing past them.
  char16_t small[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
  // A size of 5 holds four units and the terminator, so the name is cut to "Quel" and small[5]
  // keeps its x. A size of 3 cuts the file system name to "RA".
  ASSERT_EQ(GetVolumeInformation(small, 5, &serial, &component, &flags, fsName,
                                 3, &info),
            0);
  EXPECT_EQ(std::u16string(small), u"Quel");
  EXPECT_EQ(small[5], u'x');
  EXPECT_EQ(std::u16string(fsName), u"RA");

  ULONGLONG available = 0, total = 0, free = 0;
  ASSERT_EQ(GetDiskFreeSpace(&available, &total, &free, &info), 0);
  EXPECT_EQ(available, 1ULL << 40);
  EXPECT_EQ(total, 1ULL << 40);
  EXPECT_EQ(free, 1ULL << 40);
}

TEST_F(VolumeTest, AttributesChangeTheCacheCopyOnly) {
  DOKAN_FILE_INFO info{};
  // Setting read-only on the cache copy clears its owner-write permission. A name without a cache
  // copy fails with -2, which is ERROR_FILE_NOT_FOUND negated.
  ASSERT_EQ(SetFileAttributes(u"\\a.txt", FILE_ATTRIBUTE_READONLY, &info), 0);
  const auto perms =
      std::filesystem::status(dir_.Sub("cache/a.txt")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_EQ(SetFileAttributes(u"\\none.txt", FILE_ATTRIBUTE_READONLY, &info),
            -2);
}

TEST_F(VolumeTest, SecurityComesFromTheCacheCopy) {
  DOKAN_FILE_INFO info{};
  ULONG wanted = 0x7;  // owner, group, access list
  ULONG needed = 0;
  char tiny[1];
  // A zero-length buffer makes GetFileSecurityW fail with ERROR_INSUFFICIENT_BUFFER, returned
  // negated as -122, and it still sets the length needed for the second call.
  EXPECT_EQ(GetFileSecurity(u"\\a.txt", &wanted, tiny, 0, &needed, &info),
            -122);
  ASSERT_GT(needed, 0u);
  std::vector<char> descriptor(needed);
  EXPECT_EQ(GetFileSecurity(u"\\a.txt", &wanted, descriptor.data(), needed,
                            &needed, &info),
            0);
  // none.txt has no cache copy, and owner and group are asked for, so the call ends in -1.
  EXPECT_EQ(GetFileSecurity(u"\\none.txt", &wanted, descriptor.data(), needed,
                            &needed, &info),
            -1);
}

// The access list is the mode the listing shows, with or without a cache
// copy; a name without a listed mode has none (the cache copy's 0600 is
// the user's own, not the NAS file's).
TEST_F(VolumeTest, TheAccessListIsTheListedMode) {
  RemoteEntry listed{};
  std::memcpy(listed.cFileName, u"a.txt", sizeof u"a.txt");
  listed.dwReserved0 = FTP_FIND_MODE_KNOWN | 0750;
  Directories().Store(u"/a.txt", listed);
  std::memcpy(listed.cFileName, u"far.txt", sizeof u"far.txt");
  listed.dwReserved0 = FTP_FIND_MODE_KNOWN | 0444;
  Directories().Store(u"/far.txt", listed);
  std::memcpy(listed.cFileName, u"plain.txt", sizeof u"plain.txt");
  listed.dwReserved0 = 0;
  Directories().Store(u"/plain.txt", listed);
  testing::WriteFileBytes(dir_.Sub("cache/plain.txt"), "p");
  struct Case {
    const char16_t* name;
    ULONG wanted;
    int result;
    DWORD present;
    DWORD mode;
  };
  // Asking for the access list alone builds the record from the mode, with present 0x4, whether or
  // not there is a cache copy. With owner and group too, a.txt gets all three, the owner and group
  // from its copy plus the mode. far.txt has no copy and fails, and plain.txt gets owner and group
  // only, because it has no mode.
  const Case cases[] = {
      {u"\\a.txt", 0x7, 0, 0x7, 0750},
      {u"\\a.txt", DACL_SECURITY_INFORMATION, 0, 0x4, 0750},
      {u"\\far.txt", DACL_SECURITY_INFORMATION, 0, 0x4, 0444},
      {u"\\far.txt", 0x7, -1, 0, 0},  // no copy to own it
      {u"\\plain.txt", 0x7, 0, 0x3, 0},
  };
  DOKAN_FILE_INFO info{};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name) + " " + std::to_string(c.wanted));
    ULONG wanted = c.wanted;
    ULONG needed = 0;
    PosixFileSecurity record{};
    ASSERT_EQ(GetFileSecurity(c.name, &wanted, &record, sizeof record, &needed,
                              &info),
              c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(record.present, c.present);
    EXPECT_EQ(record.mode, c.mode);
  }
  Directories().Clear();
}

TEST_F(VolumeTest, CachePathsPastTheBoundAreRefused) {
  // The cache folder plus the name must fit 260 units with the terminator.
  const size_t room = MAX_PATH - 1 - Session().cacheFolder.size();
  const std::u16string fits = u"\\" + std::u16string(room - 1, u'f');
  const std::u16string tooLong = fits + u"g";
  testing::WriteFileBytes(dir_.Sub("cache/") + std::string(room - 1, 'f'), "f");
  DOKAN_FILE_INFO info{};
  EXPECT_EQ(SetFileAttributes(fits.c_str(), FILE_ATTRIBUTE_NORMAL, &info), 0);
  EXPECT_EQ(SetFileAttributes(tooLong.c_str(), FILE_ATTRIBUTE_NORMAL, &info),
            -206);
  ULONG wanted = 0x7;
  ULONG needed = 0;
  char buffer[4096];
  EXPECT_EQ(GetFileSecurity(tooLong.c_str(), &wanted, buffer, sizeof buffer,
                            &needed, &info),
            -206);
}

TEST_F(VolumeTest, RequestsTheDriveAcceptsWithoutCarryingOut) {
  DOKAN_FILE_INFO info{};
  FILETIME time{1, 2};
  EXPECT_EQ(FlushFileBuffers(u"\\a.txt", &info), 0);
  EXPECT_EQ(SetFileTime(u"\\a.txt", &time, &time, &time, &info), 0);
  EXPECT_EQ(LockRange(u"\\a.txt", 0, 100, &info), 0);
  EXPECT_EQ(SetFileSecurity(u"\\a.txt", nullptr, nullptr, 0, &info), 0);
  EXPECT_EQ(Unmount(&info), 0);
}

}  // namespace
}  // namespace tessory
