// The desktop program's settings in its INI file (the one that also holds
// the [ddns] section, DefaultConfigPath()): the program's switches and the
// server settings, under the key paths and value names the program has
// always used. Only the sections written here are touched: every other
// section, and the comments and blank lines of the file, stay as they are.
// Text is UTF-8 and is read back exactly as written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessory::desktop {

// The two sections and their values.
inline constexpr char kProgramSection[] = "software\\Quelta_Tessory";
inline constexpr char kServerSection[] =
    "software\\Quelta_Tessory\\Server_Info";
inline constexpr char kAutoStartKey[] = "AutoStart";
inline constexpr char kSaveInfoKey[] = "SaveInfo";
inline constexpr char kUrlKey[] = "URL";
inline constexpr char kIdKey[] = "ID";
inline constexpr char kDrivePathKey[] = "DrivePath";
inline constexpr char kCacheFolderKey[] = "CacheFolder";

// The server settings that the connect step saves. The password is not
// among them: it lives in the desktop's secret store (secret_store.h).
struct ServerSettings {
  std::string url;        // the host label, without the DDNS suffix
  std::string id;         // the FTP user
  std::string drivePath;  // "X:\"; only its first character is used
  std::string cacheFolder;
};

class SettingsFile final {
 public:
  explicit SettingsFile(std::string path);

  const std::string& path() const { return path_; }

  // The value of `key` in `section` (names match without regard to ASCII
  // case; the last of several lines counts); "" when the file, the section
  // or the key is missing. A value written in double quotes is read
  // without them.
  std::string Read(std::string_view section, std::string_view key) const;
  // A switch is on only when its value is exactly "TRUE".
  bool ReadSwitch(std::string_view key) const;
  ServerSettings ReadServer() const;

  // Writes "TRUE" or "FALSE" into the program's section.
  bool WriteSwitch(std::string_view key, bool on);
  // Sets each key of `values` in `section`, creating the section (and the
  // file and its folder) when missing; a key already there is replaced in
  // its line. False when the file cannot be written, or a value holds a line
  // break (the file has no way to say one); nothing is changed then.
  bool Write(std::string_view section,
             const std::vector<std::pair<std::string, std::string>>& values);
  bool WriteServer(const ServerSettings& settings);
  // Removes the section with every line in it, up to the next section.
  // A missing section is no error.
  bool DeleteSection(std::string_view section);

 private:
  bool Load(std::vector<std::string>* lines) const;
  bool Store(const std::vector<std::string>& lines) const;

  std::string path_;
};

}  // namespace tessory::desktop
