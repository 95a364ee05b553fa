// The transfer kept open for forward reads of a file ends with the file's
// last handle: a program that read a little and closed leaves no RETR
// running (and no connection held) behind it.
#include <string>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/nas/read_stream.h"

namespace tessory {
namespace {

using ReadStreamEndTest = MountedDriveTest;

TEST_F(ReadStreamEndTest, AStreamEndsWithTheLastHandleOfItsFile) {
  server_->PutFile("big.bin", testing::PatternBytes(8 << 20, 4));
  ASSERT_EQ(Sh("head -c 1 " + Quote(OnDrive("big.bin")) + " >/dev/null"), 0);
  EXPECT_TRUE(Soon([] { return ReadStreamCount() == 0; }, 1500));
}

}  // namespace
}  // namespace tessory
