// Turns the lines of a directory listing into entries: MLSD fact lines
// (RFC 3659) and the LIST forms that servers send (Unix "ls -l" and DOS/IIS).
//
// A line yields no entry when it is not an entry at all ("total 12", a
// blank line), when it names the folder itself or its parent ("." and ".."
// or MLSD's cdir and pdir), when it is a device, pipe or socket, or when the
// name holds "/", "\" or NUL: such a name, turned into a path, could reach
// outside the listed folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessory::ftp {

struct FtpListEntry {
  std::string name;  // the server's bytes, unchanged
  bool isFolder = false;
  uint64_t size = 0;  // 0 for folders
  // Seconds since 1970-01-01 UTC; 0 when the line gives no time. LIST times
  // carry no zone and are taken as UTC (what vsftpd and most NAS servers
  // send); LIST's "MMM dd HH:MM" form has no year, which is inferred from
  // `now`: the latest year that does not put the time more than a day after
  // now.
  int64_t modifiedUnix = 0;
  // The permission bits (07777) as the line gives them: a LIST line's
  // "rwxr-xr-x", MLSD's UNIX.mode fact. None when the line has none.
  std::optional<uint32_t> mode;
};

enum class ListingFormat { kList, kMlsd };

std::optional<FtpListEntry> ParseListLine(std::string_view line,
                                          int64_t nowUnix);
std::optional<FtpListEntry> ParseMlsdLine(std::string_view line);

// Either of the above; a trailing CR is ignored.
std::optional<FtpListEntry> ParseListingLine(std::string_view line,
                                             ListingFormat format,
                                             int64_t nowUnix);

// Not "." or "..", and free of "/", "\" and NUL.
bool IsSafeEntryName(std::string_view name);

// 100-ns ticks since 1601-01-01 UTC (a FILETIME's value).
uint64_t UnixToFileTimeTicks(int64_t unixSeconds);

}  // namespace tessory::ftp
