// The kernel's table of mounts as this process sees it
// (/proc/self/mountinfo).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessory::drive_host {

struct MountEntry {
  std::string device;      // "major:minor" of the mounted file system
  std::string mountPoint;  // absolute, with the table's escapes undone
  std::string fsType;      // "fuse.NAME" for a FUSE mount with a subtype
  std::string source;
};

// Parses the text of a mountinfo file; lines it cannot read are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The current table; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();

// The mount that is visible at `path` (the last one mounted there), if any.
// `path` must be canonical (no symbolic links, no "..", no trailing "/").
std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table,
                                     std::string_view path);

bool HasDevice(const std::vector<MountEntry>& table, std::string_view device);

// A FUSE file system: type "fuse", "fuse.NAME", "fuseblk".
bool IsFuseType(std::string_view fsType);

}  // namespace tessory::drive_host
