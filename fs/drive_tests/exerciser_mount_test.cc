// The random file exerciser (testing/file_exerciser.h) through a real mount
// on vsftpd: every read and size checked against the exerciser's model
// while closes, reopens, truncations and uploads interleave, and the NAS
// holding the model once the last close has returned. scripts/exercise.sh
// runs the same for longer by hand.
#include <cstdlib>

#include "fs/drive_tests/drive_mount_test_support.h"
#include "testing/file_exerciser.h"

namespace tessory {
namespace {

using ExerciserTest = MountedDriveTest;

// A number from the environment (scripts/exercise.sh sets them for long
// runs), else `fallback`.
uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::strtoull(value, nullptr, 10)
                                         : fallback;
}

TEST_F(ExerciserTest, RandomOperationsReadWhatWasWritten) {
  const uint64_t first = FromEnvironment("TESSORY_EXERCISE_FIRST_SEED", 1);
  const uint64_t seeds = FromEnvironment("TESSORY_EXERCISE_SEEDS", 4);
  const int operations =
      static_cast<int>(FromEnvironment("TESSORY_EXERCISE_OPERATIONS", 120));
  for (uint64_t seed = first; seed < first + seeds; ++seed) {
    testing::ExerciseOptions options;
    options.path = OnDrive("exercised" + std::to_string(seed) + ".bin");
    options.seed = seed;
    options.operations = operations;
    options.maxSize = 600000;
    const testing::ExerciseResult result = testing::RunExercise(options);
    ASSERT_TRUE(result.passed) << testing::DescribeExercise(options, result);
    EXPECT_EQ(server_->ReadFile("exercised" + std::to_string(seed) + ".bin"),
              result.model)
        << "seed " << seed;
  }
}

// The exerciser itself, on the local disk: a run passes and the file ends
// as the model says.
TEST(FileExerciserTest, PassesOnALocalFile) {
  testing::TempDir dir("exerciser");
  testing::ExerciseOptions options;
  options.path = dir.Sub("file");
  options.seed = 7;
  options.operations = 500;
  const testing::ExerciseResult result = testing::RunExercise(options);
  ASSERT_TRUE(result.passed) << testing::DescribeExercise(options, result);
  EXPECT_EQ(testing::ReadFileBytes(options.path), result.model);
}

}  // namespace
}  // namespace tessory
