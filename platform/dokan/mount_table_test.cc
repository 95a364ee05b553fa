/*
 * Checks ParseMountInfo, TopMountAt, HasDevice and IsFuseType against a fixed mountinfo text.
 */
#include "platform/dokan/mount_table.h"

#include <gtest/gtest.h>

namespace tessory::drive_host {
namespace {

// Lines as the kernel writes them: optional fields before "-", octal
// escapes in paths, a FUSE mount stacked on another mount.
constexpr char kTable[] =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:41 / /home/u/Tessory/X rw,nosuid,nodev shared:20 master:3 - "
    "fuse.RAVUR RAVUR rw,user_id=1000,group_id=1000\n"
    "41 22 0:42 / /home/u/My\\040Drive rw - tmpfs tmp\\134fs rw\n"
    "42 40 0:43 / /home/u/Tessory/X rw - fuse.OTHER OTHER rw\n"
    "this line is not a mount\n"
    "43 22 0:44 / /mnt/short rw -\n";

TEST(MountTableTest, ParsesDevicesPathsAndTypes) {
  const std::vector<MountEntry> table = ParseMountInfo(kTable);
  // Six lines give four entries: the line with too few fields and the one with nothing after "-"
  // are skipped.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[1].device, "0:41");
  EXPECT_EQ(table[1].mountPoint, "/home/u/Tessory/X");
  EXPECT_EQ(table[1].fsType, "fuse.RAVUR");
  EXPECT_EQ(table[1].source, "RAVUR");
  // "\040" in the path becomes a space, and "\134" in the source a backslash.
  EXPECT_EQ(table[2].mountPoint, "/home/u/My Drive");
  EXPECT_EQ(table[2].source, "tmp\\fs");
}

TEST(MountTableTest, FindsTheTopMountAtAPath) {
  const std::vector<MountEntry> table = ParseMountInfo(kTable);
  const auto top = TopMountAt(table, "/home/u/Tessory/X");
  ASSERT_TRUE(top.has_value());
  // Two mounts share this path; the later line, device 0:43, stacked on 0:41, is the one seen.
  EXPECT_EQ(top->device, "0:43");
  EXPECT_TRUE(TopMountAt(table, "/home/u/My Drive").has_value());
  EXPECT_FALSE(TopMountAt(table, "/home/u/Tessory").has_value());
  // A trailing slash is not canonical, so the exact compare finds nothing.
  EXPECT_FALSE(TopMountAt(table, "/home/u/Tessory/X/").has_value());
  EXPECT_TRUE(HasDevice(table, "0:41"));
  // Devices are compared whole, so a prefix of "0:41" does not count.
  EXPECT_FALSE(HasDevice(table, "0:4"));
}

TEST(MountTableTest, FuseTypes) {
  EXPECT_TRUE(IsFuseType("fuse"));
  EXPECT_TRUE(IsFuseType("fuse.RAVUR"));
  EXPECT_TRUE(IsFuseType("fuseblk"));
  EXPECT_FALSE(IsFuseType("fusectl"));
  EXPECT_FALSE(IsFuseType("tmpfs"));
}

}  // namespace
}  // namespace tessory::drive_host
