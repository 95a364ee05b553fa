/*
 * Tests the INI reader, the form checks of the DDNS settings, the loading of section [ddns] from a
 * file over the defaults, and the default configuration path. A failure is judged only by how its
 * message starts or by a fragment it contains. File tests write into a per-fixture temporary
 * folder, and the path test sets and then restores HOME and XDG_CONFIG_HOME.
 */
#include "connect/service_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "testing/temp_dir.h"

namespace tessory {
namespace {

TEST(ParseIniTest, ReadsSectionsKeysCommentsAndQuotes) {
  // The text mixes LF and CRLF endings, upper-case names, a key before any section, a repeated key
  // and a last line without a newline, so one parse covers each rule of the format.
  const std::string text =
      "; a comment\n"
      "# another\n"
      "top = level\n"
      "\n"
      "[DDNS]\r\n"
      "  Web_Host =  ddns.localhost  \r\n"
      "key_a = \" spaced ; # = \"\n"
      "empty =\n"
      "port=1\n"
      "port=2\n"
      "[ other ]\n"
      "x=y=z";
  IniSections sections;
  std::string error;
  ASSERT_TRUE(ParseIni(text, &sections, &error)) << error;
  // A key before the first section header lands in the section named by the empty string.
  EXPECT_EQ(sections[""]["top"], "level");
  // [DDNS] and Web_Host are looked up lower-cased, and the blanks and trailing CR around the value
  // are gone.
  EXPECT_EQ(sections["ddns"]["web_host"], "ddns.localhost");
  // Inside double quotes the blanks stay, and ';', '#' and '=' are plain characters, not a comment
  // or a separator.
  EXPECT_EQ(sections["ddns"]["key_a"], " spaced ; # = ");
  EXPECT_EQ(sections["ddns"]["empty"], "");
  EXPECT_EQ(sections["ddns"]["port"], "2") << "the later key wins";
  // Only the first '=' splits the line, and the section name was trimmed out of "[ other ]".
  EXPECT_EQ(sections["other"]["x"], "y=z");
}

TEST(ParseIniTest, NamesTheLineOfAMalformedEntry) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each text has one bad line: a key without '=', an unclosed or empty section header, or an
  // empty key name after a blank line, which still counts toward the line number.
  const Case cases[] = {
      {"[ddns]\nweb_host ddns.localhost\n", "line 2:"},
      {"[ddns\n", "line 1:"},
      {"[]\n", "line 1:"},
      {"a=b\n\n = value\n", "line 3:"},
  };
  for (const Case& c : cases) {
    IniSections sections;
    std::string error;
    EXPECT_FALSE(ParseIni(c.text, &sections, &error)) << c.text;
    // rfind with start 0 can only match at the beginning, so this checks that the message starts
    // with "line N:".
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

// The shipped defaults must pass ValidateServiceConfig, or a program without a [ddns] section
// would fail its own check.
TEST(ValidateServiceConfigTest, DefaultsArePlaceholdersThatPass) {
  DdnsServiceConfig config;
  EXPECT_EQ(ValidateServiceConfig(config), "");
  EXPECT_EQ(config.port, 80);
  // A placeholder names no real service: its names never resolve.
  EXPECT_NE(config.webHost.find(".invalid"), std::string::npos);
}

TEST(ValidateServiceConfigTest, RefusesEachBadFormNamingTheKey) {
  struct Case {
    const char* what;
    std::function<void(DdnsServiceConfig&)> change;
    const char* key;  // the message starts with it
  };
  // Each case changes one field of the defaults, so the message must name that field's key first;
  // lengths sit one either side of the required one, e.g. a suffix of 12 and one of 14 against 13.
  const Case cases[] = {
      {"empty web host", [](auto& c) { c.webHost = ""; }, "web_host"},
      {"web host with a space", [](auto& c) { c.webHost = "a b"; }, "web_host"},
      {"web host label ends with a hyphen",
       [](auto& c) { c.webHost = "ddns-.localhost"; }, "web_host"},
      {"members host with a line break",
       [](auto& c) { c.membersHost = "a\r\nX-Injected: 1"; }, "members_host"},
      {"suffix of 12", [](auto& c) { c.domainSuffix = ".qt.localhos"; },
       "domain_suffix"},
      {"suffix of 14", [](auto& c) { c.domainSuffix = ".qt.localhosts"; },
       "domain_suffix"},
      {"suffix without the dot",
       [](auto& c) { c.domainSuffix = "qqt.localhost"; }, "domain_suffix"},
      {"suffix with an empty label",
       [](auto& c) { c.domainSuffix = "..t.localhost"; }, "domain_suffix"},
      {"credential of 23",
       [](auto& c) { c.basicCredential = "dGCrwM08g0YvAwZhk8YsyEs"; },
       "credential"},
      {"credential not Base64",
       [](auto& c) { c.basicCredential = "dGVzdC11c2VyOnRlc3QtcH!x"; },
       "credential"},
      {"credential padding inside",
       [](auto& c) { c.basicCredential = "dGDngH11k3Vf=pKyy4WbmJuk"; },
       "credential"},
      {"key A of 12", [](auto& c) { c.keyA = "test-key-A-1"; }, "key_a"},
      {"key A with a tab", [](auto& c) { c.keyA = "test-key-A\t13"; }, "key_a"},
      {"key B of 11", [](auto& c) { c.keyB = "test-key-B1"; }, "key_b"},
      {"key B not ASCII", [](auto& c) { c.keyB = "test-k\xc3\xa9y-"; },
       "key_b"},
      {"port 0", [](auto& c) { c.port = 0; }, "port"},
  };
  for (const Case& c : cases) {
    DdnsServiceConfig config;
    c.change(config);
    std::string error = ValidateServiceConfig(config);
    EXPECT_EQ(error.rfind(c.key, 0), 0u) << c.what << ": " << error;
  }
}

class LoadServiceConfigTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::string path = dir_.Sub("tessory.ini");
    testing::WriteFileBytes(path, text);
    return path;
  }
  testing::TempDir dir_{"service-config"};
};

// Keys given in [ddns] replace the defaults, members_host keeps its default, and the foreign
// section before [ddns] is ignored rather than refused.
TEST_F(LoadServiceConfigTest, ReadsTheDdnsSectionOverTheDefaults) {
  std::string path = Write(
      "[software\\Quelta_Tessory]\nAutoStart=TRUE\n"
      "[ddns]\n"
      "web_host = ddns.localhost\n"
      "domain_suffix = .qt.localhost\n"
      "credential = dGApuU15r1XbRwEew4VksYtw\n"
      "key_a = test-key-A-13\n"
      "key_b = \"test key B\"\n"
      "port = 8080\n");
  DdnsServiceConfig config;
  std::string error;
  ASSERT_TRUE(LoadServiceConfig(path, true, &config, &error)) << error;
  EXPECT_EQ(config.webHost, "ddns.localhost");
  EXPECT_EQ(config.membersHost, DdnsServiceConfig{}.membersHost);
  EXPECT_EQ(config.domainSuffix, ".qt.localhost");
  EXPECT_EQ(config.basicCredential, "dGApuU15r1XbRwEew4VksYtw");
  EXPECT_EQ(config.keyA, "test-key-A-13");
  EXPECT_EQ(config.keyB, "test key B");
  EXPECT_EQ(config.port, 8080);
}

TEST_F(LoadServiceConfigTest, RefusesBadFilesAndLeavesTheConfigAlone) {
  struct Case {
    const char* text;
    const char* errorPart;
  };
  // keyA is lower-cased to keya, which is no known key; port refuses 0, 65536 and trailing text
  // alike; a line without '=' fails in the parse with its line number.
  const Case cases[] = {
      {"[ddns]\nkeyA = test-key-A-13\n", "[ddns] has no key named keya"},
      {"[ddns]\nport = 0\n", "port must be 1 to 65535"},
      {"[ddns]\nport = 65536\n", "port must be 1 to 65535"},
      {"[ddns]\nport = 80x\n", "port must be 1 to 65535"},
      {"[ddns]\nkey_b = short\n", "key_b must be 10 printable ASCII"},
      {"[ddns]\nweb_host\n", "line 2:"},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.text);
    DdnsServiceConfig config;
    config.webHost = "unchanged.localhost";
    std::string error;
    EXPECT_FALSE(LoadServiceConfig(path, true, &config, &error)) << c.text;
    // LoadServiceConfig adds the file's path to messages from both parsing and checking.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(config.webHost, "unchanged.localhost");
  }
}

TEST_F(LoadServiceConfigTest, AMissingFileIsAnErrorOnlyWhenNamed) {
  std::string missing = dir_.Sub("no/such/tessory.ini");
  DdnsServiceConfig config;
  std::string error;
  // With mustExist false a missing file counts as success, and the defaults stay.
  EXPECT_TRUE(LoadServiceConfig(missing, false, &config, &error)) << error;
  EXPECT_EQ(config.webHost, DdnsServiceConfig{}.webHost);
  EXPECT_FALSE(LoadServiceConfig(missing, true, &config, &error));
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

TEST(DefaultConfigPathTest, FollowsTheXdgConfigHome) {
  auto get = [](const char* name) {
    const char* value = getenv(name);
    return std::string(value ? value : "");
  };
  // The real values are saved first and put back at the end, so later tests see the environment
  // they started with.
  std::string savedXdg = get("XDG_CONFIG_HOME");
  std::string savedHome = get("HOME");
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(DefaultConfigPath(), "/cfg/tessory/tessory.ini");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(DefaultConfigPath(), "/home/someone/.config/tessory/tessory.ini");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultConfigPath(), "/home/someone/.config/tessory/tessory.ini");
  setenv("HOME", savedHome.c_str(), 1);
  if (!savedXdg.empty()) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

}  // namespace
}  // namespace tessory
