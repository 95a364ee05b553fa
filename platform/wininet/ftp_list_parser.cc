#include "platform/wininet/ftp_list_parser.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

namespace tessory::ftp {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFileTimeEpochOffsetSeconds = 11644473600;  // 1601 to 1970
constexpr uint64_t kTicksPerSecond = 10000000;

struct Token {
  size_t begin;
  size_t end;  // one past the last character
};

std::vector<Token> Tokenize(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    const size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    tokens.push_back({begin, i});
  }
  return tokens;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  if (!AllDigits(text) || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// 1..12 for an English month abbreviation, any case.
int MonthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun",
      "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text.size() != 3) return 0;
  const std::string lower = LowerAscii(text);
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Seconds since 1970 of a UTC date and time, or nothing for a date that does
// not exist.
std::optional<int64_t> UnixTime(int year, int month, int day, int hour,
                                int minute, int second) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year},
                           std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60) {
    return std::nullopt;
  }
  const int64_t days = sys_days(ymd).time_since_epoch().count();
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

int YearOf(int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_days days{std::chrono::days{
      unixSeconds >= 0 ? unixSeconds / kSecondsPerDay
                       : (unixSeconds - kSecondsPerDay + 1) / kSecondsPerDay}};
  return static_cast<int>(year_month_day(days).year());
}

// A time of "MMM dd HH:MM", which has no year: the latest year that does not
// put it more than a day after now (a day of slack for clocks that disagree).
// Eight years back reach a 29 February.
std::optional<int64_t> InferYear(int month, int day, int hour, int minute,
                                 int64_t nowUnix) {
  const int thisYear = YearOf(nowUnix);
  for (int year = thisYear; year >= thisYear - 8; --year) {
    const std::optional<int64_t> time =
        UnixTime(year, month, day, hour, minute, 0);
    if (time && *time <= nowUnix + kSecondsPerDay) return time;
  }
  return std::nullopt;
}

// "HH:MM" into hour and minute.
bool ParseClock(std::string_view text, int* hour, int* minute) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2 ||
      text.size() != colon + 3 || !AllDigits(text.substr(0, colon)) ||
      !AllDigits(text.substr(colon + 1))) {
    return false;
  }
  *hour = std::stoi(std::string(text.substr(0, colon)));
  *minute = std::stoi(std::string(text.substr(colon + 1)));
  return *hour <= 23 && *minute <= 59;
}

std::optional<FtpListEntry> Finish(FtpListEntry entry) {
  if (!IsSafeEntryName(entry.name)) return std::nullopt;
  if (entry.isFolder) entry.size = 0;
  // Sizes are signed everywhere after the listing (a file's offsets, stat's
  // size): a size past the largest one is shown as the largest, the same in
  // a listing and in stat, rather than as a negative one that fails.
  entry.size = std::min<uint64_t>(entry.size, INT64_MAX);
  return entry;
}

// "-rw-r--r--  1 owner group  1234 Jan 02 10:00 name" and the variants that
// servers send: no group, numeric ids, "MMM dd  YYYY" for older files, links
// as "name -> target".
std::optional<FtpListEntry> ParseUnixLine(std::string_view line,
                                          int64_t nowUnix) {
  const std::vector<Token> tokens = Tokenize(line);
  if (tokens.size() < 6) return std::nullopt;
  const std::string_view mode =
      line.substr(tokens[0].begin, tokens[0].end - tokens[0].begin);
  if (mode.size() < 10) return std::nullopt;
  for (size_t i = 1; i < 10; ++i) {
    if (std::string_view("rwxsStTlL-").find(mode[i]) ==
        std::string_view::npos) {
      return std::nullopt;
    }
  }
  const char type = mode[0];
  if (type != '-' && type != 'd' && type != 'l') return std::nullopt;

  auto text = [&](size_t i) {
    return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
  };
  // The size is the number just before the month; owner and group may be
  // missing or numeric, so the date is found rather than counted to.
  for (size_t i = 2; i + 2 < tokens.size(); ++i) {
    const int month = MonthNumber(text(i));
    if (month == 0 || !AllDigits(text(i + 1)) || text(i + 1).size() > 2) {
      continue;
    }
    const std::optional<uint64_t> size = ParseUnsigned(text(i - 1));
    if (!size) continue;
    const int day = std::stoi(std::string(text(i + 1)));
    const std::string_view when = text(i + 2);
    std::optional<int64_t> time;
    int hour = 0;
    int minute = 0;
    if (ParseClock(when, &hour, &minute)) {
      time = InferYear(month, day, hour, minute, nowUnix);
    } else if (when.size() == 4 && AllDigits(when)) {
      time = UnixTime(std::stoi(std::string(when)), month, day, 0, 0, 0);
    } else {
      continue;
    }
    if (!time) return std::nullopt;
    // The name starts after the one space that follows the time or year.
    const size_t nameStart = tokens[i + 2].end + 1;
    if (nameStart >= line.size()) return std::nullopt;
    std::string_view name = line.substr(nameStart);
    if (type == 'l') {
      const size_t arrow = name.find(" -> ");
      if (arrow != std::string_view::npos) name = name.substr(0, arrow);
    }
    FtpListEntry entry;
    entry.name = std::string(name);
    entry.isFolder = type == 'd';
    entry.size = *size;
    entry.modifiedUnix = *time;
    return Finish(std::move(entry));
  }
  return std::nullopt;
}

// "01-02-20  10:00AM       <DIR>          name" and
// "01-02-2020  22:00                 1234 name".
std::optional<FtpListEntry> ParseDosLine(std::string_view line) {
  const std::vector<Token> tokens = Tokenize(line);
  if (tokens.size() < 4) return std::nullopt;
  auto text = [&](size_t i) {
    return line.substr(tokens[i].begin, tokens[i].end - tokens[i].begin);
  };
  const std::string_view date = text(0);
  if ((date.size() != 8 && date.size() != 10) || date[2] != '-' ||
      date[5] != '-' || !AllDigits(date.substr(0, 2)) ||
      !AllDigits(date.substr(3, 2)) || !AllDigits(date.substr(6))) {
    return std::nullopt;
  }
  const int month = std::stoi(std::string(date.substr(0, 2)));
  const int day = std::stoi(std::string(date.substr(3, 2)));
  int year = std::stoi(std::string(date.substr(6)));
  if (date.size() == 8) year += year < 70 ? 2000 : 1900;

  std::string_view clock = text(1);
  std::string suffix;
  if (clock.size() > 2) {
    suffix = LowerAscii(clock.substr(clock.size() - 2));
    if (suffix == "am" || suffix == "pm") {
      clock.remove_suffix(2);
    } else {
      suffix.clear();
    }
  }
  int hour = 0;
  int minute = 0;
  if (!ParseClock(clock, &hour, &minute)) return std::nullopt;
  if (!suffix.empty()) {
    if (hour < 1 || hour > 12) return std::nullopt;
    hour %= 12;
    if (suffix == "pm") hour += 12;
  }
  const std::optional<int64_t> time =
      UnixTime(year, month, day, hour, minute, 0);
  if (!time) return std::nullopt;

  FtpListEntry entry;
  const std::string_view kind = text(2);
  if (LowerAscii(kind) == "<dir>") {
    entry.isFolder = true;
  } else {
    const std::optional<uint64_t> size = ParseUnsigned(kind);
    if (!size) return std::nullopt;
    entry.size = *size;
  }
  entry.name = std::string(line.substr(tokens[3].begin));
  entry.modifiedUnix = *time;
  return Finish(std::move(entry));
}

}  // namespace

std::optional<FtpListEntry> ParseListLine(std::string_view line,
                                          int64_t nowUnix) {
  if (line.empty()) return std::nullopt;
  if (line[0] >= '0' && line[0] <= '9') return ParseDosLine(line);
  return ParseUnixLine(line, nowUnix);
}

std::optional<FtpListEntry> ParseMlsdLine(std::string_view line) {
  // "fact=value;fact=value; name": the facts end at the first space and the
  // name is everything after it, spaces and semicolons included. A line
  // whose facts do not end with ";", or that says nothing of the entry's
  // type, is no entry: it is the rest of a name with a line break
  // in it, which would otherwise show as a made-up name.
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view facts = line.substr(0, space);
  if (facts.empty() || facts.back() != ';') return std::nullopt;
  FtpListEntry entry;
  entry.name = std::string(line.substr(space + 1));
  bool typed = false;
  size_t start = 0;
  while (start < facts.size()) {
    const size_t end = facts.find(';', start);
    const std::string_view fact = facts.substr(start, end - start);
    start = end + 1;
    const size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = LowerAscii(fact.substr(0, eq));
    const std::string_view value = fact.substr(eq + 1);
    if (key == "type") {
      typed = true;
      const std::string type = LowerAscii(value);
      if (type == "dir") {
        entry.isFolder = true;
      } else if (type == "file" || type.starts_with("os.unix=slink") ||
                 type.starts_with("os.unix=symlink")) {
        entry.isFolder = false;
      } else {
        return std::nullopt;  // cdir, pdir, devices and the unknown
      }
    } else if (key == "size") {
      const std::optional<uint64_t> size = ParseUnsigned(value);
      if (!size) return std::nullopt;
      entry.size = *size;
    } else if (key == "modify") {
      // YYYYMMDDHHMMSS, perhaps with a fraction of a second.
      const std::string_view digits = value.substr(0, 14);
      if (digits.size() != 14 || !AllDigits(digits)) return std::nullopt;
      auto field = [&](size_t at, size_t n) {
        return std::stoi(std::string(digits.substr(at, n)));
      };
      const std::optional<int64_t> time =
          UnixTime(field(0, 4), field(4, 2), field(6, 2), field(8, 2),
                   field(10, 2), field(12, 2));
      if (!time) return std::nullopt;
      entry.modifiedUnix = *time;
    }
  }
  if (!typed) return std::nullopt;
  return Finish(std::move(entry));
}

std::optional<FtpListEntry> ParseListingLine(std::string_view line,
                                             ListingFormat format,
                                             int64_t nowUnix) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return format == ListingFormat::kMlsd ? ParseMlsdLine(line)
                                        : ParseListLine(line, nowUnix);
}

bool IsSafeEntryName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) ==
         std::string_view::npos;
}

uint64_t UnixToFileTimeTicks(int64_t unixSeconds) {
  if (unixSeconds < -kFileTimeEpochOffsetSeconds) return 0;
  return static_cast<uint64_t>(unixSeconds + kFileTimeEpochOffsetSeconds) *
         kTicksPerSecond;
}

}  // namespace tessory::ftp
