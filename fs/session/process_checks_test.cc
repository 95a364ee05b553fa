// Which processes count as file managers and thumbnailers, and
// IsNewerWindows.
#include "fs/session/process_checks.h"

#include <gtest/gtest.h>

#include "fs/session/mount_session.h"
#include "fs/table/open_file_table.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

TEST(ProcessChecksTest, NamesMatchExactlyOrByStar) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  };
  // A leading "*" may match nothing ("-thumbnailer"), but the literal after it must still match
  // and reach the end of the name, which is why "evince-thumbnailer.sh" fails. A trailing "*" in
  // "kio*" is skipped by the final loop. An empty pattern matches only an empty name.
  const Case cases[] = {
      {u"nautilus", u"nautilus", true},
      {u"nautilus", u"Nautilus", false},
      {u"nautilus", u"nautilus-bak", false},
      {u"nautilus", u"nautilu", false},
      {u"*-thumbnailer", u"gdk-pixbuf-thumbnailer", true},
      {u"*-thumbnailer", u"-thumbnailer", true},
      {u"*-thumbnailer", u"thumbnailer", false},
      {u"*-thumbnailer", u"evince-thumbnailer.sh", false},
      {u"kio*", u"kioworker", true},
      {u"*thumb*er", u"x-thumb-worker", true},
      {u"*", u"", true},
      {u"", u"", true},
      {u"", u"a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgramNameMatches(c.pattern, c.name), c.matches)
        << Utf16ToUtf8(c.pattern) << " / " << Utf16ToUtf8(c.name);
  }
}

// Each process is a copy of sleep under a name; what the session's lists
// (here their defaults) make of it.
TEST(ProcessChecksTest, TheDefaultListsKnowTheDesktopsPrograms) {
  // A fresh MountSession carries the default lists. Copying them in undoes whatever an earlier
  // test left in the process-wide session.
  MountSession defaults;
  Session().streamedCopyPrograms = defaults.streamedCopyPrograms;
  Session().imageProbePrograms = defaults.imageProbePrograms;
  testing::TempDir images("images");
  struct Case {
    const char* name;
    bool copies;
    bool probes;
  };
  // "totem-video-thumbnailer" counts only through "*-thumbnailer". "NAUTILUS" and "nautilus.bak"
  // show that matching is case-sensitive and covers the whole name.
  const Case cases[] = {
      {"nautilus", true, true},
      {"pcmanfm-qt", true, true},
      {"kioworker", true, true},
      {"kioslave5", true, true},
      {"gdk-pixbuf-thumbnailer", false, true},
      {"totem-video-thumbnailer", false, true},
      {"tumblerd", false, true},
      {"explorer.exe", false, false},
      {"NAUTILUS", false, false},
      {"nautilus.bak", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs a sleeping copy of /bin/sleep under the case's name, so the process can be
    // looked up while it lives.
    testing::NamedChildProcess process("/bin/sleep", images.path(), c.name,
                                       "60");
    ASSERT_NE(process.pid(), 0u);
    // ProgramNameOf returns only the last path component of the executable.
    EXPECT_EQ(ProgramNameOf(process.pid()), Utf8ToUtf16(c.name));
    EXPECT_EQ(IsExplorerProcess(process.pid()), c.copies);
    EXPECT_EQ(IsImageProbeProcess(process.pid()), c.probes);
  }
  // Neither the test runner nor a process id that cannot belong to a running process is expected
  // to count.
  EXPECT_FALSE(IsExplorerProcess(testing::CurrentProcessId()));
  EXPECT_FALSE(IsImageProbeProcess(0));
  EXPECT_FALSE(IsImageProbeProcess(4194305));  // above any Linux pid
}

// The lists are the session's: a name added there counts, and an empty list
// turns the behaviour off.
TEST(ProcessChecksTest, TheSessionsListsDecide) {
  testing::TempDir images("images");
  testing::NamedChildProcess mine("/bin/sleep", images.path(), "my-files",
                                  "60");
  ASSERT_NE(mine.pid(), 0u);
  MountSession defaults;
  // "my-*" matches "my-files". The empty image list makes AnyMatches return false before the
  // process is even looked up.
  Session().streamedCopyPrograms = {u"my-*"};
  Session().imageProbePrograms = {};
  EXPECT_TRUE(IsExplorerProcess(mine.pid()));
  EXPECT_FALSE(IsImageProbeProcess(mine.pid()));
  // The defaults do not list "my-files", and restoring them leaves the session as later tests
  // expect it.
  Session().streamedCopyPrograms = defaults.streamedCopyPrograms;
  Session().imageProbePrograms = defaults.imageProbePrograms;
  EXPECT_FALSE(IsExplorerProcess(mine.pid()));
}

TEST(ProcessChecksTest, NewerWindowsTestsMajorAndMinorEachAlone) {
  struct Case {
    DWORD major, minor;
    bool newer;
  };
  // 10.0 is not newer: the minor version 0 is below 2, even though the major version is at least
  // 6.
  const Case cases[] = {{6, 2, true},  {6, 3, true},   {7, 2, true},
                        {6, 1, false}, {10, 0, false}, {5, 2, false}};
  for (const Case& c : cases) {
    SetReportedWindowsVersion(c.major, c.minor);
    EXPECT_EQ(IsNewerWindows(), c.newer) << c.major << "." << c.minor;
  }
  // Sets the reported version back to 6.2, which counts as newer, once the cases are done.
  SetReportedWindowsVersion(6, 2);
}

}  // namespace
}  // namespace tessory
