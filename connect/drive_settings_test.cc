/*
 * Checks LoadDriveSettings key by key through real files in a temporary folder, and that
 * ApplyDriveSettings carries each value into the mount session or the connect's security. Each
 * table overwrites the same t.ini for every case and loads it with mustExist set. It then applies
 * the result even after a failed load, which leaves the defaults. The session and the connect
 * security are process-wide, so every test ends by applying default settings for the tests that
 * follow.
 */
#include "connect/drive_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connect/nas_security.h"
#include "fs/session/mount_session.h"
#include "testing/temp_dir.h"

namespace tessory {
namespace {

TEST(DriveSettingsTest, ListsAreCommaSeparatedNames) {
  struct Case {
    const char* value;
    std::vector<std::u16string> names;
  };
  // Blanks around names go and blanks inside stay. Empty pieces between commas vanish, and a
  // non-ASCII UTF-8 name comes out as UTF-16.
  const Case cases[] = {
      {"", {}},
      {"nautilus", {u"nautilus"}},
      {" nautilus ,\tmy files , *-thumbnailer",
       {u"nautilus", u"my files", u"*-thumbnailer"}},
      {",,a,,", {u"a"}},
      {"\xed\x95\x9c", {u"\ud55c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProgramList(c.value), c.names) << c.value;
  }
}

TEST(DriveSettingsTest, ConnectionKeysAreCheckedAndReachTheSession) {
  struct Case {
    const char* text;
    bool ok;
    bool reuse;
    uint32_t limit;
    uint32_t idle;
  };
  // Failing rows expect the default 6 connections and 60 seconds; the capitalised [Drive] and
  // Connections row is expected to load like lower case.
  const Case cases[] = {
      {"", true, true, 6, 60},
      {"[drive]\nreuse_connections = no\n", true, false, 6, 60},
      {"[Drive]\nConnections = 2\nidle_seconds = 15\n", true, true, 2, 15},
      {"[drive]\nconnections = 0\n", false, true, 6, 60},
      {"[drive]\nconnections = 4x\n", false, true, 6, 60},
      {"[drive]\nreuse_connections = maybe\n", false, true, 6, 60},
      {"[drive]\nidle_seconds = 0\n", false, true, 6, 60},
  };
  testing::TempDir dir("connections");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same file is overwritten for each case.
    testing::WriteFileBytes(dir.Sub("t.ini"), c.text);
    DriveSettings settings;
    std::string error;
    EXPECT_EQ(LoadDriveSettings(dir.Sub("t.ini"), true, &settings, &error),
              c.ok);
    EXPECT_EQ(settings.reuseConnections, c.reuse);
    EXPECT_EQ(settings.connectionLimit, c.limit);
    EXPECT_EQ(settings.idleTimeoutSeconds, c.idle);
    // Applied even when the load failed, so the session is then expected to hold the defaults.
    ApplyDriveSettings(settings);
    EXPECT_EQ(Session().reuseFtpConnections, c.reuse);
    EXPECT_EQ(Session().ftpConnectionLimit, c.limit);
    // idle_seconds arrives in milliseconds: 15 becomes 15000.
    EXPECT_EQ(Session().ftpIdleTimeoutMs, c.idle * 1000);
  }
  // Puts the process-wide session back to the defaults for later tests.
  ApplyDriveSettings(DriveSettings());
}

TEST(DriveSettingsTest, TheReadCacheBoundIsCheckedAndReachesTheSession) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t mib;
  };
  // 0 and 1048576 are the inclusive bounds. One past the top, a sign, or a unit after the number
  // is refused and keeps 1024.
  const Case cases[] = {
      {"", true, 1024},
      {"[drive]\nread_cache_mib = 0\n", true, 0},
      {"[drive]\nread_cache_mib = 1048576\n", true, 1048576},
      {"[drive]\nread_cache_mib = 1048577\n", false, 1024},
      {"[drive]\nread_cache_mib = -1\n", false, 1024},
      {"[drive]\nread_cache_mib = 1 GiB\n", false, 1024},
  };
  testing::TempDir dir("read-cache");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::WriteFileBytes(dir.Sub("t.ini"), c.text);
    DriveSettings settings;
    std::string error;
    EXPECT_EQ(LoadDriveSettings(dir.Sub("t.ini"), true, &settings, &error),
              c.ok);
    EXPECT_EQ(settings.readCacheMib, c.mib);
    ApplyDriveSettings(settings);
    // MiB become bytes: the default 1024 << 20 = 1073741824.
    EXPECT_EQ(Session().readCacheBytes, uint64_t{c.mib} << 20);
  }
  ApplyDriveSettings(DriveSettings());
}

TEST(DriveSettingsTest, BackgroundUploadsAreOffByDefaultAndReachTheSession) {
  struct Case {
    const char* text;
    bool ok;
    bool on;
    uint32_t mib;
    uint32_t files;
  };
  // The queue bounds start at 1, so 0 is refused for both; failing rows expect uploads off and the
  // 256 MiB, 1000-file defaults.
  const Case cases[] = {
      {"", true, false, 256, 1000},
      {"[drive]\nbackground_uploads = yes\n", true, true, 256, 1000},
      {"[drive]\nbackground_uploads = yes\nbackground_queue_mib = 1\n"
       "background_queue_files = 3\n",
       true, true, 1, 3},
      {"[drive]\nbackground_uploads = maybe\n", false, false, 256, 1000},
      {"[drive]\nbackground_queue_mib = 0\n", false, false, 256, 1000},
      {"[drive]\nbackground_queue_files = 0\n", false, false, 256, 1000},
  };
  testing::TempDir dir("background");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::WriteFileBytes(dir.Sub("t.ini"), c.text);
    DriveSettings settings;
    std::string error;
    EXPECT_EQ(LoadDriveSettings(dir.Sub("t.ini"), true, &settings, &error),
              c.ok);
    ApplyDriveSettings(settings);
    EXPECT_EQ(Session().backgroundUploads, c.on);
    EXPECT_EQ(Session().backgroundQueueBytes, uint64_t{c.mib} << 20);
    EXPECT_EQ(Session().backgroundQueueFiles, c.files);
  }
  ApplyDriveSettings(DriveSettings());
}

TEST(DriveSettingsTest, TheTlsModeIsCheckedAndReachesTheLogins) {
  struct Case {
    const char* text;
    bool ok;
    ftp::TlsMode mode;
  };
  // Mode words are expected in lower case: "Require" is refused, as is "yes".
  const Case cases[] = {
      {"", true, ftp::TlsMode::kAuto},
      {"[drive]\ntls = require\n", true, ftp::TlsMode::kRequire},
      {"[drive]\ntls = implicit\n", true, ftp::TlsMode::kImplicit},
      {"[drive]\ntls = off\n", true, ftp::TlsMode::kOff},
      {"[drive]\ntls = yes\n", false, ftp::TlsMode::kAuto},
      {"[drive]\ntls = Require\n", false, ftp::TlsMode::kAuto},
  };
  testing::TempDir dir("tls-mode");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::WriteFileBytes(dir.Sub("t.ini"), c.text);
    DriveSettings settings;
    std::string error;
    EXPECT_EQ(LoadDriveSettings(dir.Sub("t.ini"), true, &settings, &error),
              c.ok);
    if (!c.ok) {
      // A refused mode's message mentions the key.
      EXPECT_NE(error.find("tls"), std::string::npos) << error;
    }
    EXPECT_EQ(settings.tls, c.mode);
    ApplyDriveSettings(settings);
    // Applying reaches the logins' security, along with the default known-NAS file.
    EXPECT_EQ(ConnectSecurity().mode, c.mode);
    EXPECT_EQ(ConnectSecurity().knownNasFile, ftp::DefaultKnownNasFile());
  }
  ApplyDriveSettings(DriveSettings());
}

TEST(DriveSettingsTest, TheFileOverridesTheDefaultsKeyByKey) {
  testing::TempDir dir("settings");
  const DriveSettings defaults;
  std::string error;

  DriveSettings missing;
  // A missing file with mustExist false succeeds and keeps the default lists; the same path with
  // mustExist true fails.
  ASSERT_TRUE(LoadDriveSettings(dir.Sub("none.ini"), false, &missing, &error));
  EXPECT_EQ(missing.streamedCopyPrograms, DefaultStreamedCopyPrograms());
  EXPECT_EQ(missing.imageProbePrograms, DefaultImageProbePrograms());
  EXPECT_FALSE(LoadDriveSettings(dir.Sub("none.ini"), true, &missing, &error));

  // The [ddns] section is ignored, and the capitalised section and key still set the list, while
  // the other list keeps its default.
  testing::WriteFileBytes(dir.Sub("some.ini"),
                          "[ddns]\nport = 80\n"
                          "[Drive]\nStreamed_Copy_Programs = nautilus, mine\n");
  DriveSettings some;
  ASSERT_TRUE(LoadDriveSettings(dir.Sub("some.ini"), true, &some, &error))
      << error;
  EXPECT_EQ(some.streamedCopyPrograms,
            (std::vector<std::u16string>{u"nautilus", u"mine"}));
  EXPECT_EQ(some.imageProbePrograms, defaults.imageProbePrograms);

  // An empty list turns the behaviour off.
  testing::WriteFileBytes(dir.Sub("off.ini"),
                          "[drive]\nimage_probe_programs =\n");
  // An empty value gives an empty list, not the default one.
  DriveSettings off;
  ASSERT_TRUE(LoadDriveSettings(dir.Sub("off.ini"), true, &off, &error));
  EXPECT_TRUE(off.imageProbePrograms.empty());

  // A misspelt key is named, and nothing changes.
  testing::WriteFileBytes(dir.Sub("bad.ini"),
                          "[drive]\nimage_probe_program = x\n");
  // The unknown key fails the load, the error names it, and bad keeps its default lists.
  DriveSettings bad;
  EXPECT_FALSE(LoadDriveSettings(dir.Sub("bad.ini"), true, &bad, &error));
  EXPECT_NE(error.find("image_probe_program"), std::string::npos) << error;
  EXPECT_EQ(bad.imageProbePrograms, defaults.imageProbePrograms);

  // Applying copies the lists into the session; the defaults are applied again afterwards for
  // later tests.
  ApplyDriveSettings(some);
  EXPECT_EQ(Session().streamedCopyPrograms, some.streamedCopyPrograms);
  ApplyDriveSettings(defaults);
}

}  // namespace
}  // namespace tessory
