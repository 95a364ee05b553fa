/*
 * Tests the GetFileInformation callback against a test server holding folder docs and a 10-byte
 * docs/a.txt, whose modification time touch sets to a minute-aligned time a day ago. Each record
 * starts filled with 0xAB bytes, so a field the callback leaves alone still reads 0xABABABAB. The
 * cases cover a listed entry, the root, wildcards, unknown names, a handle that replaced the
 * content and writes seen by every handle of the name.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "fs/table/open_file_table.h"
#include "fs/testing/drive_test_support.h"

namespace tessory {
namespace {

constexpr DWORD kRead = GENERIC_READ | FILE_READ_DATA;
constexpr DWORD kWrite = GENERIC_WRITE | FILE_WRITE_DATA;
// A day ago, to the minute: what a listing carries for a recent file.
int64_t DayAgoInSeconds() {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Drops the seconds: now 1000000 gives 913600, then 913600 / 60 * 60 = 913560.
  return (now - 86400) / 60 * 60;
}
// Computed once at start-up, so SetUp and every expectation use the same instant.
const int64_t kFixedSeconds = DayAgoInSeconds();
// In 100-ns ticks since 1601.
const uint64_t kFixedTime = (kFixedSeconds + 11644473600ULL) * 10000000ULL;

BY_HANDLE_FILE_INFORMATION Untouched() {
  BY_HANDLE_FILE_INFORMATION record;
  // Every byte becomes 0xAB, so each DWORD field reads 0xABABABAB until written.
  std::memset(&record, 0xAB, sizeof record);
  return record;
}

uint64_t Ticks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) |
         time.dwLowDateTime;
}

uint64_t Size(const BY_HANDLE_FILE_INFORMATION& record) {
  return (static_cast<uint64_t>(record.nFileSizeHigh) << 32) |
         record.nFileSizeLow;
}

class FileInformationTest : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    server_->PutFolder("docs");
    server_->PutFile("docs/a.txt", "0123456789");
    // The path is single-quoted for the shell, and -m sets only the modification time to the epoch
    // seconds after @.
    const std::string touch = "touch -m -d @" + std::to_string(kFixedSeconds) +
                              " '" + server_->DiskPath("docs/a.txt") + "'";
    // A nonzero exit status fails the setup before any test runs.
    ASSERT_EQ(std::system(touch.c_str()), 0);
  }

  static int Info(const std::u16string& name, DOKAN_FILE_INFO* info,
                  BY_HANDLE_FILE_INFORMATION* record) {
    // The callback takes the record before the file info, unlike this helper.
    return GetFileInformation(name.c_str(), record, info);
  }
};

TEST_F(FileInformationTest, ListedEntryGivesOneTimeAndTheSize) {
  DOKAN_FILE_INFO info{};
  BY_HANDLE_FILE_INFORMATION record = Untouched();
  // Another letter case is another name, which the NAS does not have.
  EXPECT_EQ(Info(u"\\DOCS\\A.TXT", &info, &record), -1);
  // Its folder was never listed: it is listed now.
  ASSERT_EQ(Info(u"\\docs\\a.txt", &info, &record), 0);
  EXPECT_EQ(record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(Size(record), 10u);
  // The listing carries one time, and all three fields receive it.
  EXPECT_EQ(Ticks(record.ftLastWriteTime), kFixedTime);
  EXPECT_EQ(Ticks(record.ftCreationTime), kFixedTime);
  EXPECT_EQ(Ticks(record.ftLastAccessTime), kFixedTime);
  EXPECT_EQ(record.nNumberOfLinks, 0xABABABABu);  // not ours to write

  record = Untouched();
  ASSERT_EQ(Info(u"\\docs", &info, &record), 0);
  EXPECT_NE(record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FileInformationTest, RootWildcardsAndUnknownNames) {
  DOKAN_FILE_INFO info{};
  BY_HANDLE_FILE_INFORMATION record = Untouched();
  ASSERT_EQ(Info(u"\\", &info, &record), 0);
  EXPECT_EQ(record.dwFileAttributes, 0x16u);
  EXPECT_EQ(record.nFileSizeLow, 0xABABABABu);
  EXPECT_EQ(record.ftLastWriteTime.dwLowDateTime, 0xABABABABu);

  record = Untouched();
  // A wildcard name succeeds but writes no field.
  EXPECT_EQ(Info(u"\\docs\\*", &info, &record), 0);
  EXPECT_EQ(record.dwFileAttributes, 0xABABABABu);
  EXPECT_EQ(Info(u"\\docs\\none.txt", &info, &record), -1);
  EXPECT_EQ(record.dwFileAttributes, 0xABABABABu);
}

TEST_F(FileInformationTest, HandleThatReplacedTheContentDescribesItsCopy) {
  DOKAN_FILE_INFO writer{};
  // 183 is the platform's ERROR_ALREADY_EXISTS, returned because CREATE_ALWAYS met an existing
  // name.
  ASSERT_EQ(Open(u"\\docs\\a.txt", kWrite, CREATE_ALWAYS, &writer), 183);
  uint32_t done = 0;
  TableRequest write;
  write.path = u"/docs/a.txt";
  write.fileInfo = &writer;
  write.buffer = "abc";
  write.length = 3;
  write.bytesDone = &done;
  ASSERT_EQ(CallTable(kWriteData, write), 0);

  BY_HANDLE_FILE_INFORMATION record = Untouched();
  ASSERT_EQ(Info(u"\\docs\\a.txt", &writer, &record), 0);
  EXPECT_EQ(Size(record), 3u);
  EXPECT_NE(record.nNumberOfLinks, 0xABABABABu);  // the platform's record
  Close(u"\\docs\\a.txt", &writer);
}

TEST_F(FileInformationTest, WritesThroughTheDriveShowInTheSize) {
  DOKAN_FILE_INFO writer{};
  ASSERT_EQ(Open(u"\\docs\\a.txt", kRead | kWrite, OPEN_EXISTING, &writer), 0);
  DOKAN_FILE_INFO reader{};
  ASSERT_EQ(Open(u"\\docs\\a.txt", kRead, OPEN_EXISTING, &reader), 0);
  uint32_t done = 0;
  TableRequest write;
  write.path = u"/docs/a.txt";
  write.fileInfo = &writer;
  // Five bytes at offset 20 past a 10-byte file make its size 20 + 5 = 25.
  write.offset = 20;
  write.buffer = "tail!";
  write.length = 5;
  write.bytesDone = &done;
  ASSERT_EQ(CallTable(kWriteData, write), 0);

  // Both the writing handle and a read-only handle must see the new size, and the listed time
  // stays unchanged.
  for (DOKAN_FILE_INFO* handle : {&writer, &reader}) {
    BY_HANDLE_FILE_INFORMATION record = Untouched();
    ASSERT_EQ(Info(u"\\docs\\a.txt", handle, &record), 0);
    EXPECT_EQ(Size(record), 25u);
    EXPECT_EQ(Ticks(record.ftLastWriteTime), kFixedTime);
  }
  Close(u"\\docs\\a.txt", &reader);
  Close(u"\\docs\\a.txt", &writer);
}

}  // namespace
}  // namespace tessory
