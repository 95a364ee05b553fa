// The drive's folder opened through the desktop's own opener, and what is
// said when there is none: real programs found on PATH.
#include "app/desktop/folder_opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/desktop/desktop_test_support.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {
namespace {

// Each case puts fake openers on a PATH made of only its own folder. Each fake is a shell script
// that appends its own base name and arguments to the log, so the log shows which opener ran and
// what it was given.
TEST(FolderOpenerTest, UsesXdgOpenElseGioElseSaysWhy) {
  struct Case {
    const char* what;
    std::vector<const char*> programs;  // put on PATH
    bool opened;
    const char* ranWith;  // what the opener was given
  };
  const Case cases[] = {
      {"xdg-open first", {"xdg-open", "gio"}, true, "xdg-open /m/X"},
      {"gio without xdg-open", {"gio"}, true, "gio open /m/X"},
      {"neither", {}, false, ""},
  };
  // PATH is restored right after the call and before the wait: the opener was already started by
  // its full path, so later tests see the real PATH.
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir("opener");
    const std::string log = dir.Sub("ran");
    for (const char* program : c.programs) {
      const std::string path = dir.Sub(program);
      testing::WriteFileBytes(
          path, "#!/bin/sh\necho \"${0##*/} $*\" >> " + log + "\n");
      chmod(path.c_str(), 0755);
    }
    setenv("PATH", dir.path().c_str(), 1);
    QString why;
    const bool opened = OpenFolderOnDesktop(QStringLiteral("/m/X"), &why);
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(opened, c.opened);
    if (opened) {
      // The detached script runs on its own, so wait up to 5 s for the log to hold exactly that
      // one line.
      EXPECT_TRUE(WaitUntil(
          [&] {
            return std::filesystem::exists(log) &&
                   testing::ReadFileBytes(log) == std::string(c.ranWith) + "\n";
          },
          5000));
    } else {
      // The "neither" case gets the fixed text that lists both openers, then the folder.
      EXPECT_TRUE(why.contains(QStringLiteral("xdg-open")))
          << why.toStdString();
      EXPECT_TRUE(why.contains(QStringLiteral("/m/X")));
    }
  }
}

}  // namespace
}  // namespace tessory::desktop
