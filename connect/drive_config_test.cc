/*
 * Parses INI text and checks that ReadDriveConfig takes good [drive] keys and refuses bad values
 * and unknown keys. Wherever a key is absent or the read fails, the defaults stay: reuse on, 4
 * connections, 60 seconds.
 */
#include "connect/drive_config.h"

#include <gtest/gtest.h>

namespace tessory {
namespace {

TEST(DriveConfigTest, KeysAreReadAndCheckedAndMissingOnesKeepTheirValues) {
  struct Case {
    const char* text;
    bool ok;
    bool reuse;
    uint32_t limit;
    uint32_t idle;
  };
  // Every failing row expects all fields at their defaults, since nothing is written to config on
  // failure.
  const Case cases[] = {
      {"", true, true, 4, 60},
      {"[drive]\nreuse_connections = no\n", true, false, 4, 60},
      {"[Drive]\nConnections = 2\nidle_seconds = 15\n", true, true, 2, 15},
      {"[drive]\nconnections = 0\n", false, true, 4, 60},
      {"[drive]\nconnections = 4x\n", false, true, 4, 60},
      {"[drive]\nreuse_connections = maybe\n", false, true, 4, 60},
      {"[drive]\nidle_seconds = 0\n", false, true, 4, 60},
      {"[drive]\nconnection = 3\n", false, true, 4, 60},  // misspelt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IniSections sections;
    std::string error;
    ASSERT_TRUE(ParseIni(c.text, &sections, &error));
    DriveConfig config;
    EXPECT_EQ(ReadDriveConfig(sections, &config, &error), c.ok);
    // error is written only on failure, so it stays empty exactly when the read succeeds.
    EXPECT_EQ(error.empty(), c.ok);
    EXPECT_EQ(config.reuseConnections, c.reuse);
    EXPECT_EQ(config.connectionLimit, c.limit);
    EXPECT_EQ(config.idleTimeoutSeconds, c.idle);
  }
}

}  // namespace
}  // namespace tessory
