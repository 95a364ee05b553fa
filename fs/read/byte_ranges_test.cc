/*
 * Checks ByteRanges against hand-worked tables and a random model. The tables fix the count and
 * byte total after merging, Covers and Missing at each edge of two ranges, and FirstGap from each
 * kind of starting point. A seeded generator then compares every addition with a vector of flags,
 * one per byte.
 */
#include "fs/read/byte_ranges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessory {
namespace {

using Range = std::pair<int64_t, int64_t>;

// Adds the ranges in the given order, so a case can test a range that merges before or after an
// existing one.
ByteRanges Of(const std::vector<Range>& added) {
  ByteRanges ranges;
  for (const Range& range : added) ranges.Add(range.first, range.second);
  return ranges;
}

TEST(ByteRangesTest, AddedRangesMergeWhenTheyOverlapOrTouch) {
  struct Case {
    const char* what;
    std::vector<Range> added;
    size_t count;
    uint64_t bytes;
  };
  // In "bridging three", [5, 45) touches [0, 10), [20, 30) and [40, 50), so Add erases all three
  // and stores [0, 50), which is 50 bytes.
  const Case cases[] = {
      {"one", {{10, 20}}, 1, 10},
      {"empty and inverted add nothing", {{5, 5}, {9, 3}}, 0, 0},
      {"apart", {{0, 10}, {20, 30}}, 2, 20},
      {"touching after", {{0, 10}, {10, 20}}, 1, 20},
      {"touching before", {{10, 20}, {0, 10}}, 1, 20},
      {"overlapping", {{0, 15}, {10, 20}}, 1, 20},
      {"inside", {{0, 30}, {10, 20}}, 1, 30},
      {"around", {{10, 20}, {0, 30}}, 1, 30},
      {"bridging three", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}, 1, 50},
      {"filling a gap exactly", {{0, 10}, {20, 30}, {10, 20}}, 1, 30},
      {"again", {{0, 10}, {0, 10}}, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteRanges ranges = Of(c.added);
    EXPECT_EQ(ranges.Count(), c.count);
    EXPECT_EQ(ranges.Bytes(), c.bytes);
  }
}

TEST(ByteRangesTest, CoversAndMissingSeeEveryEdge) {
  // [10, 20) and [30, 40).
  const ByteRanges ranges = Of({{30, 40}, {10, 20}});
  struct Case {
    int64_t begin, end;
    bool covered;
    uint64_t missing;
  };
  // Worked example: 15..35 holds 15..20 and 30..35, ten bytes, so 10 are missing. 5..45 misses
  // 5..10, 20..30 and 40..45, which is 20 bytes.
  const Case cases[] = {
      {10, 20, true, 0},   {10, 11, true, 0},   {19, 20, true, 0},
      {9, 11, false, 1},   {19, 21, false, 1},  {0, 10, false, 10},
      {20, 30, false, 10}, {15, 35, false, 10}, {0, 50, false, 30},
      {40, 41, false, 1},  {15, 15, true, 0},   {45, 50, false, 5},
      {30, 40, true, 0},   {5, 45, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.begin << ".." << c.end);
    EXPECT_EQ(ranges.Covers(c.begin, c.end), c.covered);
    EXPECT_EQ(ranges.Missing(c.begin, c.end), c.missing);
  }
}

// Against a plain bit map, over many random additions: merging never loses
// or invents a byte.
TEST(ByteRangesTest, AgreesWithAByteMap) {
  constexpr int kSpan = 300;
  uint32_t seed = 7;
  // A linear congruential step with a fixed seed, so every run draws the same additions. The bits
  // above the lowest eight are taken modulo `limit`.
  auto next = [&seed](int limit) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(limit));
  };
  for (int round = 0; round < 50; ++round) {
    ByteRanges ranges;
    std::vector<bool> held(kSpan, false);
    for (int add = 0; add < 20; ++add) {
      const int begin = next(kSpan);
      const int end = begin + next(kSpan - begin + 1);
      uint64_t missing = 0;
      for (int i = begin; i < end; ++i) missing += held[i] ? 0 : 1;
      // Missing is checked before the Add, against flags not yet set, because it must equal what
      // Add would add.
      ASSERT_EQ(ranges.Missing(begin, end), missing);
      ranges.Add(begin, end);
      for (int i = begin; i < end; ++i) held[i] = true;
      uint64_t bytes = 0;
      size_t runs = 0;
      for (int i = 0; i < kSpan; ++i) {
        bytes += held[i] ? 1 : 0;
        // A run starts at each held byte whose left neighbour is not held. Merged ranges never
        // touch, so Count must equal the number of runs.
        runs += held[i] && (i == 0 || !held[i - 1]) ? 1 : 0;
      }
      ASSERT_EQ(ranges.Bytes(), bytes);
      ASSERT_EQ(ranges.Count(), runs);
      const int from = next(kSpan);
      const int to = from + next(kSpan - from + 1);
      bool all = true;
      for (int i = from; i < to; ++i) all = all && held[i];
      ASSERT_EQ(ranges.Covers(from, to), all) << from << ".." << to;
    }
  }
}

TEST(ByteRangesTest, FirstGapIsTheFirstBytesNotHeld) {
  const ByteRanges ranges = Of({{10, 20}, {30, 40}});
  struct Case {
    int64_t from;
    int64_t limit;
    bool found;
    Range gap;
  };
  // For {20, 100}: upper_bound finds [30, 40), and the previous range ends at 20 without passing
  // it, so the gap starts at 20 and ends at 30.
  const Case cases[] = {
      {0, 100, true, {0, 10}},     // before the first range
      {10, 100, true, {20, 30}},   // at a range's start
      {15, 100, true, {20, 30}},   // inside a range
      {20, 100, true, {20, 30}},   // at a range's end
      {25, 28, true, {25, 28}},    // cut at the limit
      {35, 100, true, {40, 100}},  // after the last range
      {12, 20, false, {}},         // all held
      {100, 100, false, {}},       // nothing asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Range gap{-1, -1};
    EXPECT_EQ(ranges.FirstGap(c.from, c.limit, &gap.first, &gap.second),
              c.found);
    if (c.found) EXPECT_EQ(gap, c.gap);
  }
}

}  // namespace
}  // namespace tessory
