/*
 * Reads the [drive] keys of a parsed INI file into a DriveConfig, and copies a DriveConfig into
 * the mount session. ReadDriveConfig checks each key with its parser and range, working on a copy
 * so a failure leaves the caller's values untouched. LoadDriveConfig loads the file first and
 * prefixes any error with its path. ApplyDriveConfig converts the idle time to milliseconds as it
 * writes the session.
 */
#include "connect/drive_config.h"

#include <charconv>

#include "fs/mount_session.h"

namespace tessory {
namespace {

// Lower-cases ASCII letters by adding 32, then accepts four spellings for each answer; anything
// else returns false with *out untouched.
bool ParseBool(const std::string& text, bool* out) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower == "yes" || lower == "true" || lower == "on" || lower == "1") {
    *out = true;
    return true;
  }
  if (lower == "no" || lower == "false" || lower == "off" || lower == "0") {
    *out = false;
    return true;
  }
  return false;
}

// The whole text must be a decimal number. from_chars stops at the first non-digit, so "4x" leaves
// at short of end, and a sign, a leading blank or a value past uint32_t is refused. The bounds are
// inclusive.
bool ParseRange(const std::string& text, uint32_t low, uint32_t high,
                uint32_t* out) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, problem] = std::from_chars(text.data(), end, value);
  if (problem != std::errc() || at != end || text.empty() || value < low ||
      value > high) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

bool ReadDriveConfig(const IniSections& sections, DriveConfig* config,
                     std::string* error) {
  auto found = sections.find("drive");
  // No [drive] section is not an error: *config keeps every value.
  if (found == sections.end()) return true;
  // A copy, so a bad key met after good ones still leaves *config as it was.
  DriveConfig loaded = *config;
  for (const auto& [key, value] : found->second) {
    if (key == "reuse_connections") {
      if (!ParseBool(value, &loaded.reuseConnections)) {
        *error = "[drive] reuse_connections must be yes or no";
        return false;
      }
    } else if (key == "connections") {
      if (!ParseRange(value, 1, 64, &loaded.connectionLimit)) {
        *error = "[drive] connections must be 1 to 64";
        return false;
      }
    } else if (key == "idle_seconds") {
      if (!ParseRange(value, 1, 3600, &loaded.idleTimeoutSeconds)) {
        *error = "[drive] idle_seconds must be 1 to 3600";
        return false;
      }
    } else {
      *error = "[drive] has no key named " + key;
      return false;
    }
  }
  *config = loaded;
  return true;
}

bool LoadDriveConfig(const std::string& path, bool mustExist,
                     DriveConfig* config, std::string* error) {
  IniSections sections;
  if (!LoadIniFile(path, mustExist, &sections, error)) return false;
  std::string problem;
  if (!ReadDriveConfig(sections, config, &problem)) {
    *error = path + ": " + problem;
    return false;
  }
  return true;
}

void ApplyDriveConfig(const DriveConfig& config) {
  MountSession& session = Session();
  session.reuseFtpConnections = config.reuseConnections;
  session.ftpConnectionLimit = config.connectionLimit;
  // At most 3600 * 1000 = 3,600,000 ms, well inside uint32_t.
  session.ftpIdleTimeoutMs = config.idleTimeoutSeconds * 1000;
}

}  // namespace tessory
