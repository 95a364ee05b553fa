#include "app/desktop/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tessory::desktop {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The section a "[name]" line opens; false for any other line.
bool SectionName(std::string_view line, std::string_view* name) {
  line = Trim(line);
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') {
    return false;
  }
  *name = Trim(line.substr(1, line.size() - 2));
  return true;
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return line.empty() || line.front() == ';' || line.front() == '#';
}

// The key of a "key = value" line; false for any other line.
bool KeyOf(std::string_view line, std::string_view* key,
           std::string_view* value) {
  if (IsComment(line)) return false;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *key = Trim(line.substr(0, equals));
  *value = Trim(line.substr(equals + 1));
  return !key->empty();
}

// The value as the reader takes it: blanks at either end, or a leading
// quote, would be lost or changed unless the whole value is quoted.
std::string ValueText(const std::string& value) {
  if (value.empty()) return value;
  if (IsBlank(value.front()) || IsBlank(value.back()) || value.front() == '"') {
    return "\"" + value + "\"";
  }
  return value;
}

// Lines [begin, end) of `section`: begin is its header; end the next
// header or the end. begin == npos when the section is missing.
std::pair<size_t, size_t> SectionRange(const std::vector<std::string>& lines,
                                       std::string_view section) {
  size_t begin = std::string::npos;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionName(lines[i], &name)) continue;
    if (begin != std::string::npos) return {begin, i};
    if (SameName(name, section)) begin = i;
  }
  return {begin, lines.size()};
}

}  // namespace

SettingsFile::SettingsFile(std::string path) : path_(std::move(path)) {}

bool SettingsFile::Load(std::vector<std::string>* lines) const {
  lines->clear();
  std::error_code error;
  if (!std::filesystem::exists(path_, error)) return !error;  // no file yet
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  return !in.bad();
}

bool SettingsFile::Store(const std::vector<std::string>& lines) const {
  std::error_code ignored;
  const std::filesystem::path target(path_);
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ignored);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // A new file beside the old one, renamed over it: a failure halfway never
  // leaves half a file (and with it the [ddns] section) behind.
  const std::string temporary = path_ + ".new";
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat old {};
  if (stat(path_.c_str(), &old) == 0) fchmod(fd, old.st_mode & 07777);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::string SettingsFile::Read(std::string_view section,
                               std::string_view key) const {
  std::vector<std::string> lines;
  if (!Load(&lines)) return {};
  const auto [begin, end] = SectionRange(lines, section);
  if (begin == std::string::npos) return {};
  std::string found;
  for (size_t i = begin + 1; i < end; ++i) {
    std::string_view name, value;
    if (!KeyOf(lines[i], &name, &value) || !SameName(name, key)) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    found = std::string(value);
  }
  return found;
}

bool SettingsFile::ReadSwitch(std::string_view key) const {
  return Read(kProgramSection, key) == "TRUE";
}

ServerSettings SettingsFile::ReadServer() const {
  ServerSettings settings;
  settings.url = Read(kServerSection, kUrlKey);
  settings.id = Read(kServerSection, kIdKey);
  settings.drivePath = Read(kServerSection, kDrivePathKey);
  settings.cacheFolder = Read(kServerSection, kCacheFolderKey);
  return settings;
}

bool SettingsFile::WriteSwitch(std::string_view key, bool on) {
  return Write(kProgramSection, {{std::string(key), on ? "TRUE" : "FALSE"}});
}

bool SettingsFile::WriteServer(const ServerSettings& settings) {
  return Write(kServerSection, {{kUrlKey, settings.url},
                                {kIdKey, settings.id},
                                {kDrivePathKey, settings.drivePath},
                                {kCacheFolderKey, settings.cacheFolder}});
}

bool SettingsFile::Write(
    std::string_view section,
    const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    if (value.find_first_of("\r\n") != std::string::npos) return false;
  }
  std::vector<std::string> lines;
  if (!Load(&lines)) return false;
  auto [begin, end] = SectionRange(lines, section);
  if (begin == std::string::npos) {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    begin = lines.size() - 1;
    end = lines.size();
  }
  for (const auto& [key, value] : values) {
    const std::string line = key + " = " + ValueText(value);
    bool replaced = false;
    for (size_t i = begin + 1; i < end; ++i) {
      std::string_view name, old;
      if (KeyOf(lines[i], &name, &old) && SameName(name, key)) {
        // Every line of the key gets the new value, so no later duplicate
        // can shadow it.
        lines[i] = line;
        replaced = true;
      }
    }
    if (replaced) continue;
    // After the section's last line that is not blank: its trailing blank
    // lines stay between it and the next section.
    size_t at = end;
    while (at > begin + 1 && Trim(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    ++end;
  }
  return Store(lines);
}

bool SettingsFile::DeleteSection(std::string_view section) {
  std::vector<std::string> lines;
  if (!Load(&lines)) return false;
  const auto [begin, end] = SectionRange(lines, section);
  if (begin == std::string::npos) return true;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(begin),
              lines.begin() + static_cast<std::ptrdiff_t>(end));
  return Store(lines);
}

}  // namespace tessory::desktop
