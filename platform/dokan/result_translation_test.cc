#include "platform/dokan/result_translation.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <climits>

namespace tessory::drive_host {
namespace {

TEST(FuseResultTest, NegatedWindowsCodesBecomeNegatedErrno) {
  const struct {
    int callbackResult;
    int expected;
  } cases[] = {
      {0, 0},
      {-2, -ENOENT},
      {-3, -ENOENT},
      {-5, -EACCES},
      {-32, -EBUSY},
      {-80, -EEXIST},
      {-183, -EEXIST},
      {-87, -EINVAL},
      {-112, -ENOSPC},
      {-123, -EINVAL},
      {-145, -ENOTEMPTY},
      {-206, -ENAMETOOLONG},
      {-267, -ENOTDIR},
      // The generic failure, codes without a POSIX meaning, and values no
      // callback should give all become an I/O error.
      {-1, -EIO},
      {-82, -EIO},
      {-12002, -EIO},
      {INT_MIN, -EIO},
      {183, -EIO},
      {7, -EIO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FuseResult(c.callbackResult), c.expected) << c.callbackResult;
  }
}

}  // namespace
}  // namespace tessory::drive_host
