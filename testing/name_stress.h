// A seeded stress of one program's names in a folder of a mounted drive:
// files created, written and closed, their times set, renamed (also the way
// rsync and editors save: a temporary name, its time, then a rename over the
// final name), removed and read back, each checked against an in-memory
// model. Several of these run side by side as separate processes, each in
// its own folder, so that the drive serves them all at once; the folder must
// hold exactly the model's names with the model's bytes at the end.
//
// Plain POSIX calls on a path: it runs the same on any file system.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessory::testing {

struct NameStressOptions {
  std::string folder;  // made when missing; must start empty
  uint64_t seed = 1;
  int operations = 200;
  uint32_t maxSize = 300000;  // the largest file written
};

struct NameStressResult {
  bool passed = false;
  std::string failure;                       // empty when passed
  std::vector<std::string> log;              // one line per operation
  std::map<std::string, std::string> model;  // name -> bytes, at the end
};

// Runs the stress, then checks the folder's names and bytes against the
// model.
NameStressResult RunNameStress(const NameStressOptions& options);

// Writes the model's files into `folder` (made when missing), for a
// comparison with what the NAS holds; false on a failed write.
bool WriteModel(const NameStressResult& result, const std::string& folder);

// The seed, the failure and the last operations, for a report.
std::string DescribeNameStress(const NameStressOptions& options,
                               const NameStressResult& result);

// Runs `workers` processes at once, worker i in options.folder + "/w<i>"
// with seed options.seed + i, and waits for them all. With `modelFolder`
// set, each worker writes its model to modelFolder + "/w<i>". Answers ""
// when every worker passed, else their reports.
std::string RunNameStressWorkers(const NameStressOptions& options, int workers,
                                 const std::string& modelFolder = "");

}  // namespace tessory::testing
