// The settings in the INI file they share with the [ddns] section: written
// and read back exactly, other sections and comments kept, only "TRUE"
// counted as on.
#include "app/desktop/settings_file.h"

#include <gtest/gtest.h>

#include "app/desktop/autostart_entry.h"
#include "connect/service_config.h"
#include "testing/temp_dir.h"

namespace tessory::desktop {
namespace {

// A hand-edited file with `;` and `#` comments, blank lines, a server section holding a comment
// and an old URL followed by a blank line, and a section after it; each test checks that these
// survive.
constexpr char kUserFile[] =
    "; the user's own notes\n"
    "[ddns]\n"
    "web_host = ddns.localhost\n"
    "# the service's port\n"
    "port = 8080\n"
    "\n"
    "[software\\Quelta_Tessory\\Server_Info]\n"
    "; written by hand\n"
    "URL = old\n"
    "\n"
    "[other]\n"
    "key = value\n";

// Each test gets its own temporary folder, so the ini file starts missing unless a test writes it.
class SettingsFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Sub("tessory.ini"); }
  std::string Text() const { return testing::ReadFileBytes(Path()); }

  testing::TempDir dir_{"desktop-settings"};
};

// The cache folder has blanks at both ends, so it is written quoted and read back with the quotes
// stripped.
TEST_F(SettingsFileTest, ServerSettingsRoundTripKoreanAndBlanksExactly) {
  SettingsFile file(Path());
  ServerSettings written;
  written.url = "nas1";
  written.id = "사용자";
  written.drivePath = "X:\\";
  written.cacheFolder = " /home/u/내 캐쉬/Tessory_Cache ";
  ASSERT_TRUE(file.WriteServer(written));
  // A quote at the start must survive as well.
  ASSERT_TRUE(file.Write(kServerSection, {{kIdKey, "\"quoted\""}}));
  written.id = "\"quoted\"";

  const ServerSettings read = SettingsFile(Path()).ReadServer();
  EXPECT_EQ(read.url, written.url);
  EXPECT_EQ(read.id, written.id);
  EXPECT_EQ(read.drivePath, written.drivePath);
  EXPECT_EQ(read.cacheFolder, written.cacheFolder);
  // The password never reaches this file.
  EXPECT_EQ(Text().find("PW"), std::string::npos);
}

TEST_F(SettingsFileTest, OnlyExactlyTrueIsOn) {
  struct Case {
    const char* stored;
    bool on;
  };
  const Case cases[] = {
      {"TRUE", true},   {"true", false}, {"True", false},
      {"FALSE", false}, {"", false},     {"TRUE1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Each case rewrites the whole file, so no earlier case's line can be the one read.
    testing::WriteFileBytes(Path(), std::string("[software\\Quelta_Tessory]\n"
                                                "SaveInfo = ") +
                                        c.stored + "\n");
    EXPECT_EQ(SettingsFile(Path()).ReadSwitch(kSaveInfoKey), c.on);
  }
  // With no file, Load succeeds with no lines, Read gives "" and the switch is off.
  std::remove(Path().c_str());
  EXPECT_FALSE(SettingsFile(Path()).ReadSwitch(kAutoStartKey));  // no file
}

// The program section is missing, so it is appended after `[other]` with a blank line before it.
// In the server section `URL = old` is replaced in place, and the new keys go after the URL line,
// before the blank line that separates it from `[other]`.
TEST_F(SettingsFileTest, WritesKeepOtherSectionsAndCommentsAndDdnsStillLoads) {
  testing::WriteFileBytes(Path(), kUserFile);
  SettingsFile file(Path());
  ASSERT_TRUE(file.WriteSwitch(kSaveInfoKey, true));
  ServerSettings server;
  server.url = "nas2";
  server.id = "user";
  server.drivePath = "Y:\\";
  server.cacheFolder = "/tmp/c";
  ASSERT_TRUE(file.WriteServer(server));

  const std::string text = Text();
  for (const char* kept :
       {"; the user's own notes\n[ddns]\nweb_host = ddns.localhost\n"
        "# the service's port\nport = 8080\n",
        "; written by hand\nURL = nas2\n", "[other]\nkey = value\n",
        "[software\\Quelta_Tessory]\nSaveInfo = TRUE\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\nin\n" << text;
  }
  EXPECT_EQ(text.find("URL = old"), std::string::npos) << text;
  // Read loads the file again on every call, so the same object sees its own writes.
  EXPECT_EQ(file.Read(kServerSection, kIdKey), "user");

  // The whole file, including the backslash section names, must still parse for the DDNS side.
  IniSections sections;
  std::string error;
  ASSERT_TRUE(ParseIni(text, &sections, &error)) << error;
  EXPECT_EQ(sections["ddns"]["port"], "8080");
}

// The server section is erased from its header through its trailing blank line, up to `[other]`.
// The program section written just before is a separate range and stays.
TEST_F(SettingsFileTest, DeleteSectionForgetsTheServerOnly) {
  testing::WriteFileBytes(Path(), kUserFile);
  SettingsFile file(Path());
  ASSERT_TRUE(file.WriteSwitch(kAutoStartKey, true));
  ASSERT_TRUE(file.DeleteSection(kServerSection));
  EXPECT_EQ(file.ReadServer().url, "");
  EXPECT_TRUE(file.ReadSwitch(kAutoStartKey));
  const std::string text = Text();
  EXPECT_NE(text.find("[other]\nkey = value\n"), std::string::npos) << text;
  EXPECT_NE(text.find("port = 8080\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Server_Info"), std::string::npos) << text;
  // A missing section returns true before anything is stored.
  EXPECT_TRUE(file.DeleteSection(kServerSection));  // gone already: no error
}

TEST_F(SettingsFileTest, AValueWithALineBreakIsRefusedAndChangesNothing) {
  testing::WriteFileBytes(Path(), kUserFile);
  SettingsFile file(Path());
  // The line break is found before the file is loaded, so the bytes on disk stay identical.
  EXPECT_FALSE(file.Write(kServerSection, {{kUrlKey, "a\nport = 1"}}));
  EXPECT_EQ(Text(), kUserFile);
}

// As the cases show, the path is wrapped in double quotes. A quote, dollar or backquote gains two
// backslashes, a backslash becomes four, and a percent sign is doubled.
TEST(AutostartEntryTest, ExecArgumentsAreQuotedForTheEntryFormat) {
  struct Case {
    const char* path;
    const char* quoted;
  };
  const Case cases[] = {
      {"/usr/bin/tessory", "\"/usr/bin/tessory\""},
      {"/opt/my apps/tessory", "\"/opt/my apps/tessory\""},
      {"/a\"b/$x`y", "\"/a\\\\\"b/\\\\$x\\\\`y\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      {"/100%/t", "\"/100%%/t\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteExecArgument(c.path), c.quoted) << c.path;
  }
}

}  // namespace
}  // namespace tessory::desktop
