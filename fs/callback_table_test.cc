/*
 * Checks the filled table: the shared slots, a few named callbacks, and that exactly one slot is
 * null.
 */
#include <cstring>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"
#include "gtest/gtest.h"

namespace tessory {
namespace {

TEST(CallbackTableTest, SlotsFollowTheLibrarysOrder) {
  DOKAN_OPERATIONS table;
  // Filled with 0xFF first, so only the fill's own zeroing can make a slot null.
  std::memset(&table, 0xFF, sizeof table);
  FillCallbackTable(&table);
  EXPECT_EQ(table.FindFilesWithPattern, nullptr);
  EXPECT_EQ(table.DeleteFile, table.DeleteDirectory);
  EXPECT_EQ(table.LockFile, table.UnlockFile);
  EXPECT_EQ(table.CreateFile, &CreateFile);
  EXPECT_EQ(table.ReadFile, &ReadFile);
  EXPECT_EQ(table.SetFileSecurity, &SetFileSecurity);
  // Every other slot is filled.
  auto* slots = reinterpret_cast<void**>(&table);
  int empty = 0;
  for (size_t i = 0; i < sizeof table / sizeof(void*); ++i) {
    if (slots[i] == nullptr) ++empty;
  }
  // The table is 25 pointers wide, and only FindFilesWithPattern is left empty.
  EXPECT_EQ(sizeof table / sizeof(void*), 25u);
  EXPECT_EQ(empty, 1);
}

}  // namespace
}  // namespace tessory
