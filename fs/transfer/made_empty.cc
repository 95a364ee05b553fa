/*
 * Marks live in one mutex-guarded map from path to the Context of the handle that made the file. A
 * note sets or replaces the mark. A release ends it only for the same owner. A take ends it and
 * reports whether one existed, and a forget ends it for a path and the names within it.
 */
#include "fs/transfer/made_empty.h"

#include <map>
#include <mutex>

#include "fs/session/paths.h"

namespace tessory {
namespace {

struct MadeEmpty {
  std::mutex mutex;                          // guards paths; a leaf lock
  std::map<std::u16string, uint64_t> paths;  // path: the handle that made it
};

MadeEmpty& Marks() {
  // The map is allocated once and never destroyed, so it stays usable during static destruction.
  static MadeEmpty* marks = new MadeEmpty;
  return *marks;
}

}  // namespace

void NoteMadeEmpty(const std::u16string& path, uint64_t owner) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  // A later note for the same path replaces the owner, so only the newest handle's release ends
  // the mark.
  Marks().paths[path] = owner;
}

void EndMadeEmptyBy(const std::u16string& path, uint64_t owner) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  auto it = Marks().paths.find(path);
  // A release by an older handle leaves a mark made by a newer one in place.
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
  // The path's own mark is erased apart from the loop, which stops at the first entry not within
  // `path`.
  paths.erase(path);
  for (auto it = FirstInside(paths, path);
       it != paths.end() && IsWithin(it->first, path);) {
    it = paths.erase(it);
  }
}

}  // namespace tessory
