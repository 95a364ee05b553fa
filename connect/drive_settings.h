// The drive's own settings: section [drive] of tessory.ini
// (docs/configuration.md). The engine gets them through the mount session,
// never from the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/session/process_checks.h"
#include "platform/wininet/ftp_security.h"

namespace tessory {

struct DriveSettings {
  // Executable names, "*" matching any run (fs/session/process_checks.h).
  std::vector<std::u16string> streamedCopyPrograms =
      DefaultStreamedCopyPrograms();
  std::vector<std::u16string> imageProbePrograms = DefaultImageProbePrograms();
  // Keep logged-in connections between remote calls; off: one login per
  // remote operation, for servers that misbehave with long sessions.
  bool reuseConnections = true;
  // Connections at most, in use and idle together. Home NAS servers often
  // allow only a few sessions per address (the pool waits for its own when
  // the server turns one away); background uploads use all but one.
  uint32_t connectionLimit = 6;
  // An idle connection is closed after this long.
  uint32_t idleTimeoutSeconds = 60;
  // Bytes read from the NAS kept on the local disk, in MiB; 0: none.
  uint32_t readCacheMib = 1024;
  // A close returns once the written content is kept on the local disk;
  // the upload runs in the background. Off: close waits for the NAS.
  bool backgroundUploads = false;
  // What may wait for its background upload at a time; a close that would
  // overfill it waits for room.
  uint32_t backgroundQueueMib = 256;
  uint32_t backgroundQueueFiles = 1000;
  // TLS on every login of the drive (connect/nas_security.h).
  ftp::TlsMode tls = ftp::TlsMode::kAuto;
};

// A list value: names separated by commas, blanks around each dropped,
// empty names left out ("" is an empty list). Names are UTF-8.
std::vector<std::u16string> ParseProgramList(std::string_view value);

// Loads section [drive] of the file at `path` over *settings. A missing
// file is an error only when `mustExist`. Unknown keys in [drive] are
// errors; other sections are not looked at. On failure *settings is
// unchanged and *error says what is wrong and where.
bool LoadDriveSettings(const std::string& path, bool mustExist,
                       DriveSettings* settings, std::string* error);

// Hands the settings to the engine, and the TLS mode to the connect's
// logins (SetConnectSecurity, with the default known-NAS store). Only while
// nothing is mounted (the session is read without a lock while mounted).
void ApplyDriveSettings(const DriveSettings& settings);

}  // namespace tessory
