/*
 * Reads the [drive] section of tessory.ini into DriveSettings, and hands the settings to the mount
 * session and the connect's TLS setup. LoadDriveSettings loads the file, then applies each key
 * onto a copy of *settings, checking yes/no answers, numeric ranges and the TLS mode. One bad key
 * therefore leaves all of *settings unchanged. ApplyDriveSettings converts seconds to milliseconds
 * and MiB to bytes on the way into the session.
 */
#include "connect/drive_settings.h"

#include <charconv>

#include "connect/nas_security.h"
#include "connect/service_config.h"
#include "fs/session/mount_session.h"
#include "platform/win32/text.h"

namespace tessory {

std::vector<std::u16string> ParseProgramList(std::string_view value) {
  std::vector<std::u16string> names;
  size_t start = 0;
  // The loop runs while start <= size, so the piece after a trailing comma is visited too, and an
  // empty value gets one pass that finds nothing.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view name = value.substr(start, end - start);
    // Only spaces and tabs are trimmed, and only at the ends; a blank inside a name such as "my
    // files" stays.
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
      name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
      name.remove_suffix(1);
    }
    // Empty pieces, as in ",,a,," or a blank value, are dropped rather than kept as empty names.
    if (!name.empty()) names.push_back(Utf8ToUtf16(name));
    // On the last piece end is value.size(), so start moves past the end and the loop stops.
    start = end + 1;
  }
  return names;
}

namespace {

// Only ASCII letters are lowered; the four words for each answer are then compared exactly.
bool ParseYesNo(std::string_view text, bool* out) {
  std::string lower;
  for (char c : text) {
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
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

bool ParseWithin(std::string_view text, uint32_t low, uint32_t high,
                 uint32_t* out) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, problem] = std::from_chars(text.data(), end, value);
  // Every character must be consumed, so "4x", "1 GiB", a sign or a value past uint32_t all fail;
  // both bounds are inclusive.
  if (text.empty() || problem != std::errc() || at != end || value < low ||
      value > high) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

bool LoadDriveSettings(const std::string& path, bool mustExist,
                       DriveSettings* settings, std::string* error) {
  IniSections sections;
  if (!LoadIniFile(path, mustExist, &sections, error)) return false;
  // Every key is written onto this copy; *settings is replaced only after the whole section has
  // been read without error.
  DriveSettings loaded = *settings;
  auto found = sections.find("drive");
  if (found != sections.end()) {
    for (const auto& [key, value] : found->second) {
      // The lists cannot fail: any text parses, and an empty value gives an empty list.
      if (key == "streamed_copy_programs") {
        loaded.streamedCopyPrograms = ParseProgramList(value);
      } else if (key == "image_probe_programs") {
        loaded.imageProbePrograms = ParseProgramList(value);
      } else if (key == "reuse_connections") {
        if (!ParseYesNo(value, &loaded.reuseConnections)) {
          *error = path + ": [drive] reuse_connections must be yes or no";
          return false;
        }
      } else if (key == "connections") {
        if (!ParseWithin(value, 1, 64, &loaded.connectionLimit)) {
          *error = path + ": [drive] connections must be 1 to 64";
          return false;
        }
      } else if (key == "idle_seconds") {
        if (!ParseWithin(value, 1, 3600, &loaded.idleTimeoutSeconds)) {
          *error = path + ": [drive] idle_seconds must be 1 to 3600";
          return false;
        }
      } else if (key == "read_cache_mib") {
        // 0 is allowed here and turns the cache off, unlike the queue sizes, whose low bound is 1.
        if (!ParseWithin(value, 0, 1048576, &loaded.readCacheMib)) {
          *error = path + ": [drive] read_cache_mib must be 0 to 1048576";
          return false;
        }
      } else if (key == "background_uploads") {
        if (!ParseYesNo(value, &loaded.backgroundUploads)) {
          *error = path + ": [drive] background_uploads must be yes or no";
          return false;
        }
      } else if (key == "background_queue_mib") {
        if (!ParseWithin(value, 1, 1048576, &loaded.backgroundQueueMib)) {
          *error = path + ": [drive] background_queue_mib must be 1 to 1048576";
          return false;
        }
      } else if (key == "background_queue_files") {
        if (!ParseWithin(value, 1, 1000000, &loaded.backgroundQueueFiles)) {
          *error =
              path + ": [drive] background_queue_files must be 1 to 1000000";
          return false;
        }
      } else if (key == "tls") {
        // The accepted words are those of ftp::ParseTlsMode; the message lists the four modes.
        if (!ftp::ParseTlsMode(value, &loaded.tls)) {
          *error =
              path + ": [drive] tls must be auto, require, implicit or off";
          return false;
        }
      } else {
        *error = path + ": [drive] has no key named " + key;
        // Any other key, including a misspelling, fails the load, and the message names it.
        return false;
      }
    }
  }
  *settings = loaded;
  return true;
}

void ApplyDriveSettings(const DriveSettings& settings) {
  MountSession& session = Session();
  session.streamedCopyPrograms = settings.streamedCopyPrograms;
  session.imageProbePrograms = settings.imageProbePrograms;
  session.reuseFtpConnections = settings.reuseConnections;
  session.ftpConnectionLimit = settings.connectionLimit;
  // At most 3600 * 1000 = 3,600,000 ms, inside uint32_t.
  session.ftpIdleTimeoutMs = settings.idleTimeoutSeconds * 1000;
  // Widened before the shift: 1048576 MiB << 20 is 2^40 bytes, which needs more than 32 bits.
  session.readCacheBytes = uint64_t{settings.readCacheMib} << 20;
  session.backgroundUploads = settings.backgroundUploads;
  session.backgroundQueueBytes = uint64_t{settings.backgroundQueueMib} << 20;
  session.backgroundQueueFiles = settings.backgroundQueueFiles;
  // The TLS mode reaches the logins together with the default known-NAS file.
  SetConnectSecurity(ftp::Security{settings.tls, ftp::DefaultKnownNasFile()});
}

}  // namespace tessory
