#include "platform/dokan/call_sequences.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace tessory::drive_host {
namespace {

int nextResult = 0;

int AnswerCreate(LPCWSTR, DWORD, DWORD, DWORD, DWORD, PDOKAN_FILE_INFO) {
  return nextResult;
}

// CreateFile's positive 183 ("an existing file was opened") is a success;
// every other answer crosses the same translation as all other callbacks.
TEST(CallCreateFileTest, TheExistingFileAnswerIsASuccess) {
  MountContext mount;
  DOKAN_OPERATIONS operations{};
  operations.CreateFile = AnswerCreate;
  mount.operations = &operations;
  const struct {
    int answer;
    int expected;
  } cases[] = {
      {0, 0},        {183, 0},   {-183, -EEXIST}, {-80, -EEXIST},
      {-2, -ENOENT}, {-1, -EIO}, {80, -EIO},
  };
  for (const auto& c : cases) {
    nextResult = c.answer;
    DOKAN_FILE_INFO info{};
    EXPECT_EQ(
        CallCreateFile(mount, u"\\a", GENERIC_READ, OPEN_ALWAYS, 0, &info),
        c.expected)
        << c.answer;
  }
  operations.CreateFile = nullptr;
  DOKAN_FILE_INFO info{};
  EXPECT_EQ(
      CallCreateFile(mount, u"\\a", GENERIC_READ, OPEN_EXISTING, 0, &info),
      -ENOSYS);
}

}  // namespace
}  // namespace tessory::drive_host
