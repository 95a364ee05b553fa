/*
 * Checks the ways a made-empty mark ends: ForgetMadeEmptyUnder clears a name and the names under
 * it but not "/ab" beside "/a", EndMadeEmptyBy clears a mark only for the handle number that set
 * it, and TakeMadeEmpty answers true once. Each case sets four marks afresh, ends some, then takes
 * all four.
 */
#include "fs/transfer/made_empty.h"

#include <gtest/gtest.h>

namespace tessory {
namespace {

TEST(MadeEmptyTest, MarksEndByNameByTreeAndByTheirOwnHandleOnly) {
  // Clears marks left by earlier tests, so each case starts from none.
  ForgetMadeEmptyUnder(u"/");
  struct Case {
    const char* what;
    void (*end)();
    bool a, ab, dx, b;  // which of the four marks are left
  };
  const Case cases[] = {
      {"a name", [] { ForgetMadeEmptyUnder(u"/a"); }, false, true, true, true},
      {"a tree", [] { ForgetMadeEmptyUnder(u"/d"); }, true, true, false, true},
      {"another handle's release", [] { EndMadeEmptyBy(u"/b", 8); }, true, true,
       true, true},
      {"its own handle's release", [] { EndMadeEmptyBy(u"/b", 7); }, true, true,
       true, false},
      {"everything", [] { ForgetMadeEmptyUnder(u"/"); }, false, false, false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NoteMadeEmpty(u"/a", 1);
    NoteMadeEmpty(u"/ab", 2);  // not under "/a"
    NoteMadeEmpty(u"/d/x", 3);
    NoteMadeEmpty(u"/b", 7);
    c.end();
    // Taking all four here also empties the marks before the next case.
    EXPECT_EQ(TakeMadeEmpty(u"/a"), c.a);
    EXPECT_EQ(TakeMadeEmpty(u"/ab"), c.ab);
    EXPECT_EQ(TakeMadeEmpty(u"/d/x"), c.dx);
    EXPECT_EQ(TakeMadeEmpty(u"/b"), c.b);
    // Taking ends a mark.
    EXPECT_FALSE(TakeMadeEmpty(u"/ab"));
  }
}

}  // namespace
}  // namespace tessory
