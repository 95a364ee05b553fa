// Several programs at once on one mount, on each kind of server: seeded
// runs of creates, writes, closes, times set, renames (also over a file
// just closed, as rsync saves) and removals, each process in a folder of its
// own, every read checked against its model and the NAS holding exactly the
// models at the end. A release the kernel sends late must never take a
// program's file away (scripts/name_stress.sh runs the same for longer, and
// over a link with delay).
#include <filesystem>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "testing/name_stress.h"

namespace tessory {
namespace {

class NameStressTest
    : public MountedDriveTest,
      public ::testing::WithParamInterface<testing::FtpServerKind> {
 protected:
  testing::FtpServerKind ServerKind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, NameStressTest,
                         ::testing::ValuesIn(testing::kAllFtpServerKinds),
                         [](const auto& info) {
                           return testing::FtpServerKindName(info.param);
                         });

TEST_P(NameStressTest, ProcessesSideBySideLoseNothing) {
  constexpr int kWorkers = 6;
  testing::NameStressOptions options;
  options.folder = OnDrive("stress");
  options.seed = 100;
  options.operations = 150;
  const std::string models = dir_.Sub("models");
  const std::string failures =
      testing::RunNameStressWorkers(options, kWorkers, models);
  ASSERT_EQ(failures, "");
  // The NAS holds each model: no name more, none less, the same bytes.
  for (int i = 0; i < kWorkers; ++i) {
    const std::string folder = "stress/w" + std::to_string(i);
    SCOPED_TRACE(folder);
    std::vector<std::string> expected;
    for (const auto& item : std::filesystem::directory_iterator(
             models + "/w" + std::to_string(i))) {
      expected.push_back(item.path().filename().string());
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> listed = server_->ListFolder(folder);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    for (const std::string& name : expected) {
      EXPECT_EQ(server_->ReadFile(folder + "/" + name),
                testing::ReadFileBytes(models + "/w" + std::to_string(i) + "/" +
                                       name))
          << name;
    }
  }
}

}  // namespace
}  // namespace tessory
