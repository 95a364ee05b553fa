// A set of byte ranges of one file: which parts of it are held somewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>

namespace tessory {

// Disjoint, non-adjacent half-open ranges [begin, end): ranges that overlap
// or touch are merged as they are added, so a file read front to back is one
// range however many pieces it came in. Not thread-safe.
class ByteRanges final {
 public:
  // Adds [begin, end); an empty or inverted range adds nothing.
  void Add(int64_t begin, int64_t end);
  // Whether every byte of [begin, end) is held (an empty range is).
  bool Covers(int64_t begin, int64_t end) const;
  // Bytes of [begin, end) not held yet: what Add would add.
  uint64_t Missing(int64_t begin, int64_t end) const;
  // The first bytes of [from, limit) not held, as [*gapBegin, *gapEnd);
  // false when all of them are.
  bool FirstGap(int64_t from, int64_t limit, int64_t* gapBegin,
                int64_t* gapEnd) const;
  uint64_t Bytes() const { return bytes_; }  // bytes held in all
  size_t Count() const { return ranges_.size(); }

 private:
  std::map<int64_t, int64_t> ranges_;  // begin -> end
  uint64_t bytes_ = 0;
};

}  // namespace tessory
