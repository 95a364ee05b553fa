// kLocalView: what reads take from the cache copy, replayed from the edits
// of every handle that still has to reach the NAS.
#include <map>
#include <vector>

#include "fs/testing/table_test_support.h"

namespace tessory {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// The actions a step can take on one handle of kPath; kFailWrite writes at offset -1, which Write
// must refuse with -1, and kDone reports that handle's upload as having reached the NAS.
enum Op {
  kOpenInPlace,
  kOpenReplacing,
  kWrite,
  kEnd,
  kFailWrite,
  kRelease,
  kReleaseDeleting,
  kDone
};
// Steps that share a handle letter act on the same DOKAN_FILE_INFO in handles_, so a case can
// interleave two handles.
struct Step {
  char handle;
  Op op;
  int64_t a = 0;   // offset, new end
  uint32_t b = 0;  // length
};

// The view a case expects; a length of -1 with no ranges is what the tests read when no counted
// edit exists, and ranges are sorted and merged.
struct Case {
  const char* what;
  std::vector<Step> steps;
  bool wholeFile;
  int64_t length;
  Ranges ranges;
};

class LocalViewTest : public TableTest {
 protected:
  // An ASSERT here returns from Run only, so the case's later steps still run after a failed step.
  void Run(const Step& step) {
    DOKAN_FILE_INFO& info = handles_[step.handle];
    switch (step.op) {
      case kOpenInPlace:
        ASSERT_EQ(Open(kPath, GENERIC_WRITE, OPEN_EXISTING, &info), 0);
        break;
      case kOpenReplacing:
        ASSERT_EQ(Open(kPath, GENERIC_WRITE, CREATE_ALWAYS, &info), 0);
        break;
      case kWrite:
        ASSERT_EQ(Write(kPath, &info, step.a, std::string(step.b, 'w')), 0);
        break;
      case kEnd:
        ASSERT_EQ(SetLength(kPath, &info, step.a), 0);
        break;
      case kFailWrite:
        ASSERT_EQ(Write(kPath, &info, -1, "x"), -1);
        break;
      case kRelease:
      case kReleaseDeleting: {
        // DeleteOnClose must be set before Release so that the release sees the deletion; the
        // writer id from the CleanupOrder is kept so a later kDone can name this upload.
        info.DeleteOnClose = step.op == kReleaseDeleting;
        CleanupOrder order;
        Release(kPath, &info, &order);
        writers_[step.handle] = order.writerId;
        break;
      }
      case kDone: {
        TableRequest request;
        request.path = kPath;
        // A letter never released gives writer id 0, the map's default.
        request.writerId = writers_[step.handle];
        ASSERT_EQ(CallTable(kUploadDone, request), 0);
        break;
      }
    }
  }

  static constexpr char16_t kPath[] = u"/v";
  std::map<char, DOKAN_FILE_INFO> handles_;
  std::map<char, uint64_t> writers_;
};

// Traced for "write, truncate, write" on a 100-byte NAS file: the write gives [0,50) and length
// 50, the cut at 20 leaves [0,20), and the write at 30 adds [min(30,20),40) = [20,40), which
// merges to [0,40) with length 40.
TEST_F(LocalViewTest, ReplaysTheEditsThatStillCount) {
  // Passed to View as the NAS size, the length that replay starts from; a write at 150 thus counts
  // the bytes from 100 as local zeros.
  const int64_t nas = 100;  // the NAS's size in every case
  const Case cases[] = {
      {"nothing open", {}, false, -1, {}},
      {"open, nothing written", {{'A', kOpenInPlace}}, false, -1, {}},
      {"write inside",
       {{'A', kOpenInPlace}, {'A', kWrite, 10, 10}},
       false,
       100,
       {{10, 20}}},
      {"write across the end",
       {{'A', kOpenInPlace}, {'A', kWrite, 90, 20}},
       false,
       110,
       {{90, 110}}},
      {"write past the end: the gap is zeros in the copy",
       {{'A', kOpenInPlace}, {'A', kWrite, 150, 10}},
       false,
       160,
       {{100, 160}}},
      {"truncate to 0 then write 100 bytes",
       {{'A', kOpenInPlace}, {'A', kEnd, 0}, {'A', kWrite, 0, 100}},
       false,
       100,
       {{0, 100}}},
      {"write, truncate, write",
       {{'A', kOpenInPlace},
        {'A', kWrite, 0, 50},
        {'A', kEnd, 20},
        {'A', kWrite, 30, 10}},
       false,
       40,
       {{0, 40}}},
      {"shrink only", {{'A', kOpenInPlace}, {'A', kEnd, 60}}, false, 60, {}},
      {"grow only",
       {{'A', kOpenInPlace}, {'A', kEnd, 200}},
       false,
       200,
       {{100, 200}}},
      {"shrink then grow: the cut bytes come back as zeros",
       {{'A', kOpenInPlace}, {'A', kEnd, 50}, {'A', kEnd, 80}},
       false,
       80,
       {{50, 80}}},
      {"two handles in time order",
       {{'A', kOpenInPlace},
        {'B', kOpenInPlace},
        {'A', kWrite, 0, 10},
        {'B', kEnd, 5},
        {'A', kWrite, 20, 10}},
       false,
       30,
       {{0, 30}}},
      {"a replacing handle makes the copy the file",
       {{'A', kOpenInPlace}, {'A', kWrite, 0, 10}, {'B', kOpenReplacing}},
       true,
       -1,
       {}},
      {"a failed write takes the handle's edits out",
       {{'A', kOpenInPlace}, {'A', kWrite, 0, 10}, {'A', kFailWrite}},
       false,
       -1,
       {}},
      {"released, upload pending: still counts",
       {{'A', kOpenInPlace}, {'A', kWrite, 0, 10}, {'A', kRelease}},
       false,
       100,
       {{0, 10}}},
      {"released, upload done",
       {{'A', kOpenInPlace},
        {'A', kWrite, 0, 10},
        {'A', kRelease},
        {'A', kDone}},
       false,
       -1,
       {}},
      {"replaced, released, upload pending",
       {{'A', kOpenReplacing}, {'A', kWrite, 0, 10}, {'A', kRelease}},
       true,
       -1,
       {}},
      {"replaced, released, upload done",
       {{'A', kOpenReplacing}, {'A', kRelease}, {'A', kDone}},
       false,
       -1,
       {}},
      {"released for deletion",
       {{'A', kOpenInPlace}, {'A', kWrite, 0, 10}, {'A', kReleaseDeleting}},
       false,
       -1,
       {}},
      {"one upload done, the other handle's edits stay",
       {{'A', kOpenInPlace},
        {'B', kOpenInPlace},
        {'A', kWrite, 0, 10},
        {'B', kWrite, 50, 10},
        {'A', kRelease},
        {'A', kDone}},
       false,
       100,
       {{50, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Step& step : c.steps) Run(step);
    const LocalView view = View(kPath, nas);
    EXPECT_EQ(view.wholeFile, c.wholeFile);
    EXPECT_EQ(view.length, c.length);
    EXPECT_EQ(view.localRanges, c.ranges);
    // The table and both maps are emptied so that no handle, writer id or edit carries into the
    // next case.
    ResetForConnection();
    handles_.clear();
    writers_.clear();
  }
}

}  // namespace
}  // namespace tessory
