/*
 * Reads the kernel's mountinfo text into a list of MountEntry and answers questions over that
 * list: which mount is on top at a path, whether a device number is mounted anywhere, and whether
 * a type is FUSE. ReadMountTable collects the whole file and hands it to ParseMountInfo. The
 * lookups work on whatever table they are given and keep no state of their own.
 */
#include "platform/dokan/mount_table.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace tessory::drive_host {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The table writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // An escape counts only when three octal digits follow inside the field; a short one is copied
    // as it stands. Example: "My\040Drive" gives 0*64+4*8+0 = 32, a space, so "My Drive".
    if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
        IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 +
                                      (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      // Skips the three digits; the loop's ++i then steps past the last one.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    const size_t end = line.find(' ', pos);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    // Runs of spaces yield no empty fields.
    if (stop > pos) fields.push_back(line.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return fields;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  // id parent major:minor root mount-point options [optional...] - type
  // source super-options
  std::vector<MountEntry> table;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    const std::vector<std::string_view> fields =
        Fields(text.substr(pos, stop - pos));
    pos = stop + 1;
    // Fields 0 to 5 are fixed, so the "-" that ends the optional fields is searched from index 6.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Skips lines with no "-" or nothing after it, which also guarantees at least eight fields for
    // the indices below. Example: "43 22 0:44 / /mnt/short rw -" has seven fields, separator 6,
    // and 7 >= 7 skips it.
    if (separator + 1 >= fields.size()) continue;
    MountEntry entry;
    entry.device = std::string(fields[2]);
    entry.mountPoint = Unescape(fields[4]);
    entry.fsType = std::string(fields[separator + 1]);
    if (separator + 2 < fields.size()) {
      entry.source = Unescape(fields[separator + 2]);
    }
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<MountEntry> ReadMountTable() {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[8192];
  // The file may come in several reads, so reading goes on to end of file; EINTR retries, and any
  // other error parses what was read so far.
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return ParseMountInfo(text);
}

std::optional<MountEntry> TopMountAt(const std::vector<MountEntry>& table,
                                     std::string_view path) {
  std::optional<MountEntry> top;
  for (const MountEntry& entry : table) {
    // Later entries overwrite earlier ones, so the last at the path wins; the compare is exact.
    if (entry.mountPoint == path) top = entry;
  }
  return top;
}

bool HasDevice(const std::vector<MountEntry>& table, std::string_view device) {
  for (const MountEntry& entry : table) {
    if (entry.device == device) return true;
  }
  return false;
}

bool IsFuseType(std::string_view fsType) {
  // "fusectl" fails both the exact names and the "fuse." prefix.
  return fsType == "fuse" || fsType == "fuseblk" ||
         fsType.substr(0, 5) == "fuse.";
}

}  // namespace tessory::drive_host
