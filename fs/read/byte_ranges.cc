#include "fs/read/byte_ranges.h"

#include <algorithm>

namespace tessory {

void ByteRanges::Add(int64_t begin, int64_t end) {
  if (begin >= end) return;
  // The first range that could touch [begin, end): the last one starting at
  // or before `begin`, when it reaches `begin`.
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second >= begin) --it;
  while (it != ranges_.end() && it->first <= end) {
    begin = std::min(begin, it->first);
    end = std::max(end, it->second);
    bytes_ -= static_cast<uint64_t>(it->second - it->first);
    it = ranges_.erase(it);
  }
  ranges_.emplace(begin, end);
  bytes_ += static_cast<uint64_t>(end - begin);
}

bool ByteRanges::Covers(int64_t begin, int64_t end) const {
  if (begin >= end) return true;
  auto it = ranges_.upper_bound(begin);
  if (it == ranges_.begin()) return false;
  --it;
  return it->second >= end;  // ranges never touch: one must hold it all
}

uint64_t ByteRanges::Missing(int64_t begin, int64_t end) const {
  if (begin >= end) return 0;
  uint64_t held = 0;
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin()) --it;
  for (; it != ranges_.end() && it->first < end; ++it) {
    const int64_t from = std::max(begin, it->first);
    const int64_t to = std::min(end, it->second);
    if (to > from) held += static_cast<uint64_t>(to - from);
  }
  return static_cast<uint64_t>(end - begin) - held;
}

bool ByteRanges::FirstGap(int64_t from, int64_t limit, int64_t* gapBegin,
                          int64_t* gapEnd) const {
  int64_t begin = from;
  auto it = ranges_.upper_bound(begin);
  if (it != ranges_.begin() && std::prev(it)->second > begin) {
    begin = std::prev(it)->second;  // inside a range: the gap follows it
  }
  if (begin >= limit) return false;
  *gapBegin = begin;
  *gapEnd = it != ranges_.end() ? std::min(limit, it->first) : limit;
  return true;
}

}  // namespace tessory
