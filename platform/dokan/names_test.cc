/*
 * Table-driven tests of names.h: paths to callback names, refused backslashes, parent names, which
 * listed names are kept, and which mount point texts name a letter.
 */
#include "platform/dokan/names.h"

#include <gtest/gtest.h>

#include "platform/win32/text.h"

namespace tessory::drive_host {
namespace {

TEST(CallbackNameTest, PathsBecomeBackslashNamesRootedAtTheRoot) {
  const struct {
    const char* path;
    std::u16string name;
  } cases[] = {
      {"/", u"\\"},
      {"/a.txt", u"\\a.txt"},
      {"/docs/sub/a.txt", u"\\docs\\sub\\a.txt"},
      {"/\xed\x95\x9c\xea\xb8\x80.txt", u"\\\ud55c\uae00.txt"},
      // Bytes that are not UTF-8 travel escaped (see text.h).
      {"/caf\xe9/\xff", u"\\caf\xdce9\\\xdcff"},
  };
  for (const auto& c : cases) {
    std::u16string name;
    ASSERT_TRUE(CallbackNameFromPath(c.path, &name)) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

TEST(CallbackNameTest, ABackslashInANameIsRefused) {
  std::u16string name;
  EXPECT_FALSE(CallbackNameFromPath("/a\\b", &name));
  // A backslash that is a whole component is refused as well.
  EXPECT_FALSE(CallbackNameFromPath("/dir/\\", &name));
}

TEST(ParentNameTest, TheFolderThatHoldsAName) {
  EXPECT_EQ(ParentName(u"\\a\\b\\c.txt"), u"\\a\\b");
  EXPECT_EQ(ParentName(u"\\a"), u"\\");
  // The root is its own parent.
  EXPECT_EQ(ParentName(u"\\"), u"\\");
}

TEST(EntryNameTest, OnlyNamesAFolderCanHoldAreListed) {
  const struct {
    std::u16string listed;
    bool kept;
    std::string name;
  } cases[] = {
      {u"a.txt", true, "a.txt"},
      {u"\ud55c\uae00", true, "\xed\x95\x9c\xea\xb8\x80"},
      {u"caf\xdce9", true, "caf\xe9"},
      {u"", false, ""},
      {u".", false, ""},
      {u"..", false, ""},
      {u"...", true, "..."},
      {u"a/b", false, ""},
      {u"a\\b", false, ""},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAW data{};
    // Fills the fixed cFileName buffer the way a listing callback would.
    CopyBounded(c.listed, data.cFileName, MAX_PATH);
    std::string name;
    EXPECT_EQ(EntryNameFromFindData(data, &name), c.kept)
        << Utf16ToUtf8(c.listed);
    if (c.kept) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(DriveLetterTest, MountPointTextsThatNameALetter) {
  const struct {
    const char16_t* mountPoint;
    WCHAR letter;
  } cases[] = {
      {u"X:\\", u'X'}, {u"x:\\", u'X'}, {u"X:", u'X'}, {u"D", u'D'},
      {u"z", u'Z'},    {u"", 0},        {u"1:\\", 0},  {u"XY", 0},
      {u"X:\\a", 0},   {u"X\\", 0},     {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriveLetterFromMountPoint(c.mountPoint), c.letter)
        << (c.mountPoint ? Utf16ToUtf8(c.mountPoint) : "null");
  }
}

}  // namespace
}  // namespace tessory::drive_host
