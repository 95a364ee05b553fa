// How the mounted drive uses its FTP connections: section [drive] of
// tessory.ini (docs/configuration.md). The values reach the engine through
// the mount session, written before a mount.
#pragma once

#include <cstdint>
#include <string>

#include "connect/service_config.h"

namespace tessory {

struct DriveConfig {
  // Keep logged-in connections between remote calls; off: one login per
  // remote operation, for servers that misbehave with long sessions.
  bool reuseConnections = true;
  // Connections at most, in use and idle together. Home NAS servers often
  // allow only a few sessions per address.
  uint32_t connectionLimit = 4;
  // An idle connection is closed after this long.
  uint32_t idleTimeoutSeconds = 60;
};

// Reads section [drive] of `sections` over the values in *config. Unknown
// keys and values out of range are errors: *error names the key, and
// *config is unchanged.
bool ReadDriveConfig(const IniSections& sections, DriveConfig* config,
                     std::string* error);

// Loads [drive] from the file at `path` (a missing file keeps the defaults
// unless `mustExist`). Errors name the file.
bool LoadDriveConfig(const std::string& path, bool mustExist,
                     DriveConfig* config, std::string* error);

// Writes the values into the mount session. Only while nothing is mounted.
void ApplyDriveConfig(const DriveConfig& config);

}  // namespace tessory
