#include "fs/made_empty.h"

#include <mutex>
#include <set>

namespace tessory {
namespace {

struct MadeEmpty {
  std::mutex mutex;  // guards paths; a leaf lock
  std::set<std::u16string> paths;
};

MadeEmpty& Marks() {
  static MadeEmpty* marks = new MadeEmpty;
  return *marks;
}

}  // namespace

void NoteMadeEmpty(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  Marks().paths.insert(path);
}

bool TakeMadeEmpty(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  return Marks().paths.erase(path) != 0;
}

void ForgetMadeEmptyUnder(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  std::set<std::u16string>& paths = Marks().paths;
  paths.erase(path);
  const std::u16string prefix = path == u"/" ? path : path + u"/";
  for (auto it = paths.lower_bound(prefix);
       it != paths.end() && it->starts_with(prefix);) {
    it = paths.erase(it);
  }
}

size_t CountMadeEmpty() {
  std::lock_guard<std::mutex> lock(Marks().mutex);
  return Marks().paths.size();
}

}  // namespace tessory
