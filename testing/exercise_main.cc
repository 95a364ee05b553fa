// tessory-exercise FILE SEED OPERATIONS: runs the random file exerciser
// (testing/file_exerciser.h) on FILE, typically a file on the mounted drive.
// Exit status 0 when every operation checked out; otherwise the failure and
// the operation log go to standard error and the status is 1.
#include <cstdlib>
#include <iostream>

#include "testing/file_exerciser.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tessory-exercise FILE SEED OPERATIONS\n";
    return 2;
  }
  tessory::testing::ExerciseOptions options;
  options.path = argv[1];
  options.seed = std::strtoull(argv[2], nullptr, 10);
  options.operations = std::atoi(argv[3]);
  const tessory::testing::ExerciseResult result =
      tessory::testing::RunExercise(options);
  if (!result.passed) {
    std::cerr << tessory::testing::DescribeExercise(options, result);
    return 1;
  }
  std::cout << "seed " << options.seed << ": " << result.operationsDone
            << " operations, every read and size as expected\n";
  return 0;
}
