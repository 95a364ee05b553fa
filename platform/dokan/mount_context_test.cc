/*
 * Checks IsHiddenName against exact matches and near misses, and steps one HiddenNames entry
 * through add, find and double removal.
 */
#include "platform/dokan/mount_context.h"

#include <gtest/gtest.h>

namespace tessory::drive_host {
namespace {

// Only libfuse's own names of removed open files are the host's; names
// that merely look alike belong to the NAS.
TEST(HiddenNamesTest, OnlyLibfuseNamesOfRemovedOpenFilesAreHidden) {
  const struct {
    std::u16string name;
    bool hidden;
  } cases[] = {
      {u"\\.fuse_hidden0000004e00000001", true},
      {u"\\docs\\.fuse_hidden00000a3f0000ffff", true},
      {u"\\.fuse_hidden0000004e0000001", false},    // 15 digits
      {u"\\.fuse_hidden0000004e000000011", false},  // 17 digits
      {u"\\.fuse_hidden0000004E00000001", false},   // not libfuse's case
      {u"\\.fuse_hidden0000004e0000000x", false},
      {u"\\.fuse_hidden0000004e00000001\\a", false},
      {u"\\a.fuse_hidden0000004e00000001", false},
      {u"\\.fuse_hidden", false},
  };
  // The failure message narrows each char16_t to char, which reads correctly because every case
  // name is ASCII.
  for (const auto& c : cases) {
    EXPECT_EQ(HiddenNames::IsHiddenName(c.name), c.hidden)
        << std::string(c.name.begin(), c.name.end());
  }
}

TEST(HiddenNamesTest, ANameStandsForItsFileUntilRemoved) {
  HiddenNames hidden;
  uint64_t inode = 0;
  // Find on an absent name returns false, so the inode value is not relied on afterwards.
  EXPECT_FALSE(hidden.Find(u"\\.fuse_hidden0000000100000001", &inode));
  hidden.Add(u"\\.fuse_hidden0000000100000001", 42);
  ASSERT_TRUE(hidden.Find(u"\\.fuse_hidden0000000100000001", &inode));
  EXPECT_EQ(inode, 42u);
  EXPECT_TRUE(hidden.Remove(u"\\.fuse_hidden0000000100000001"));
  // A second Remove returns false because the entry is already gone.
  EXPECT_FALSE(hidden.Remove(u"\\.fuse_hidden0000000100000001"));
  EXPECT_FALSE(hidden.Find(u"\\.fuse_hidden0000000100000001", &inode));
}

}  // namespace
}  // namespace tessory::drive_host
