// A new small file is stored straight to its name, without the temporary
// name's rename. Its whole content is kept before the store starts, so that
// a store cut off by the end of the process (a kill, a power cut) is sent
// again whole by the next connect instead of leaving a part of the file
// under its name. The server here takes uploads slowly, so that the store
// is seen under way.
#include <chrono>
#include <thread>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "fs/upload/pending_uploads.h"

namespace tessory {
namespace {

class StraightStoreTest : public MountedDriveTest {
 protected:
  std::vector<std::string> ServerConfig() const override {
    return {"local_max_rate=20000"};
  }
};

TEST_F(StraightStoreTest, ANewSmallFileIsKeptWholeWhileItIsStored) {
  const std::string bytes = testing::PatternBytes(100 * 1024, 3);
  const std::string local = Local("small.bin", bytes);
  std::thread copy(
      [&] { Sh("cp " + Quote(local) + " " + Quote(OnDrive("small.bin"))); });
  // Under way: the server has part of it, the store keeps all of it.
  bool keptWhole = false;
  EXPECT_TRUE(Soon([&] {
    PendingEntry entry;
    keptWhole = FindPending(u"/small.bin", &entry) &&
                testing::ReadFileBytes(Utf16ToUtf8(entry.contentPath)) == bytes;
    return keptWhole;
  }));
  EXPECT_LT(server_->ReadFile("small.bin").size(), bytes.size());
  copy.join();
  // Stored: the server has it all, and nothing is kept any more.
  EXPECT_EQ(server_->ReadFile("small.bin"), bytes);
  PendingEntry entry;
  EXPECT_FALSE(FindPending(u"/small.bin", &entry));
  EXPECT_EQ(Commands("RNTO"), 0);  // it went straight to its name
}

}  // namespace
}  // namespace tessory
