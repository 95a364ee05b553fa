// Several programs' names stressed at once on a folder of a mounted drive
// (testing/name_stress.h), for long runs by hand (scripts/name_stress.sh):
//
//   tessory-name-stress FOLDER WORKERS FIRST_SEED OPERATIONS [MODELS]
//
// Runs WORKERS processes, worker i in FOLDER/w<i> with seed FIRST_SEED + i
// (and its model's files written to MODELS/w<i>, for a comparison with the
// NAS); exit status 0 when every one passed, 1 (with the failures)
// otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/name_stress.h"

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: %s FOLDER WORKERS FIRST_SEED OPERATIONS [MODELS]\n",
                 argv[0]);
    return 2;
  }
  tessory::testing::NameStressOptions options;
  options.folder = argv[1];
  options.seed = std::strtoull(argv[3], nullptr, 10);
  options.operations = std::atoi(argv[4]);
  const std::string report = tessory::testing::RunNameStressWorkers(
      options, std::atoi(argv[2]), argc == 6 ? argv[5] : "");
  std::fputs(report.c_str(), report.empty() ? stdout : stderr);
  if (report.empty()) std::puts("every worker passed");
  return report.empty() ? 0 : 1;
}
