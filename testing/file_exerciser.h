// A seeded random exerciser of one file on a mounted drive: writes,
// truncations (through the open descriptor and by name), reads, closes and
// reopens (some emptying the file), fsyncs and reads through a second
// descriptor, each checked against an in-memory model of the file. Every
// read must return the model's bytes and never end before the model's end;
// every size must be the model's; every close and fsync must succeed.
//
// Plain POSIX calls on a path: it runs the same on any file system, so a
// run on a local folder checks the exerciser itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessory::testing {

struct ExerciseOptions {
  std::string path;  // the file; created (emptied) at the start
  uint64_t seed = 1;
  int operations = 200;
  uint32_t maxSize = 1 << 20;     // the file's size stays below about this
  uint32_t maxTransfer = 200000;  // the longest single read or write
};

struct ExerciseResult {
  bool passed = false;
  int operationsDone = 0;
  std::string failure;           // what went wrong, empty when passed
  std::vector<std::string> log;  // one line per operation, in order
  std::string model;             // the file as it must be at the end
};

// Runs the exercise; the file is left closed.
ExerciseResult RunExercise(const ExerciseOptions& options);

// The seed, the failure and the whole operation log, for a report.
std::string DescribeExercise(const ExerciseOptions& options,
                             const ExerciseResult& result);

}  // namespace tessory::testing
