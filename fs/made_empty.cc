/*
 * Keeps one process-wide map from path to the owner value that marked it, under one mutex. A new
 * mark replaces any earlier one, EndMadeEmptyBy drops a mark only while the same owner still holds
 * it, TakeMadeEmpty drops it and reports whether it was there, and ForgetMadeEmptyUnder drops a
 * path with everything beneath it.
 */
#include "fs/made_empty.h"

#include <map>
#include <mutex>

namespace tessory {
namespace {

struct MadeEmpty {
  std::mutex mutex;                          // guards paths; a leaf lock
  std::map<std::u16string, uint64_t> paths;  // path: the handle that made it
};

MadeEmpty& Marks() {
  // Made on first use and never deleted.
  static MadeEmpty* marks = new MadeEmpty;
  return *marks;
}

}  // namespace

void NoteMadeEmpty(const std::u16string& path, uint64_t owner) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  Marks().paths[path] = owner;
}

void EndMadeEmptyBy(const std::u16string& path, uint64_t owner) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  auto it = Marks().paths.find(path);
  if (it != Marks().paths.end() && it->second == owner) {
    Marks().paths.erase(it);
  }
}

bool TakeMadeEmpty(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  return Marks().paths.erase(path) != 0;
}

void ForgetMadeEmptyUnder(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  std::map<std::u16string, uint64_t>& paths = Marks().paths;
  paths.erase(path);
  // The added slash keeps siblings out: for "/a" the prefix is "/a/", so "/ab" is kept. Map order
  // puts every key with this prefix in one run from lower_bound.
  const std::u16string prefix = path == u"/" ? path : path + u"/";
  for (auto it = paths.lower_bound(prefix);
       it != paths.end() && it->first.starts_with(prefix);) {
    it = paths.erase(it);
  }
}

}  // namespace tessory
