#include "platform/dokan/inode_numbers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tessory::drive_host {
namespace {

TEST(InodeNumbersTest, ANameKeepsItsNumberAndNoTwoNamesShareOne) {
  InodeNumbers numbers;
  EXPECT_EQ(numbers.NumberOf(u"\\"), InodeNumbers::kRoot);
  const uint64_t a = numbers.NumberOf(u"\\a");
  const uint64_t b = numbers.NumberOf(u"\\a\\b");
  EXPECT_NE(a, InodeNumbers::kRoot);
  EXPECT_NE(a, b);
  EXPECT_EQ(numbers.NumberOf(u"\\a"), a);
  EXPECT_EQ(numbers.NumberOf(u"\\a\\b"), b);
  // Names differing in letter case are different names on the NAS.
  EXPECT_NE(numbers.NumberOf(u"\\A"), a);
}

// Renames and removals through the drive, each followed by the numbers the
// names show. Names sorting between a folder and its contents ("\d!" lies
// between "\d" and "\d\x") must stay apart from the folder's tree.
TEST(InodeNumbersTest, RenamesCarryNumbersAndRemovalsEndThem) {
  struct Case {
    const char* what;
    void (*change)(InodeNumbers&);
    const char16_t* name;  // asked after the change
    const char16_t* was;   // whose number it shows; null: a new one
  };
  const Case cases[] = {
      {"a file renamed over another",
       [](InodeNumbers& n) { n.Move(u"\\tmp", u"\\notes"); }, u"\\notes",
       u"\\tmp"},
      {"the old name of a renamed file is a new file",
       [](InodeNumbers& n) { n.Move(u"\\tmp", u"\\notes"); }, u"\\tmp",
       nullptr},
      {"a folder renamed takes its contents along",
       [](InodeNumbers& n) { n.Move(u"\\d", u"\\e"); }, u"\\e\\x\\y",
       u"\\d\\x\\y"},
      {"a folder renamed over an empty one drops that one's contents",
       [](InodeNumbers& n) { n.Move(u"\\d", u"\\f"); }, u"\\f\\old", nullptr},
      {"a name beside a renamed folder stays",
       [](InodeNumbers& n) { n.Move(u"\\d", u"\\e"); }, u"\\d!", u"\\d!"},
      {"a removed file comes back as another file",
       [](InodeNumbers& n) { n.Remove(u"\\notes"); }, u"\\notes", nullptr},
      {"a removed folder's contents go with it",
       [](InodeNumbers& n) { n.Remove(u"\\d"); }, u"\\d\\x\\y", nullptr},
      {"a removal leaves a name beside the folder",
       [](InodeNumbers& n) { n.Remove(u"\\d"); }, u"\\d!", u"\\d!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InodeNumbers numbers;
    std::map<std::u16string, uint64_t> before;
    for (const char16_t* name :
         {u"\\notes", u"\\tmp", u"\\d", u"\\d!", u"\\d\\x", u"\\d\\x\\y",
          u"\\f", u"\\f\\old"}) {
      before[name] = numbers.NumberOf(name);
    }
    c.change(numbers);
    const uint64_t now = numbers.NumberOf(c.name);
    if (c.was != nullptr) {
      EXPECT_EQ(now, before[c.was]);
    } else {
      // Numbers are never given twice.
      for (const auto& [name, number] : before) EXPECT_NE(now, number);
    }
  }
}

}  // namespace
}  // namespace tessory::drive_host
