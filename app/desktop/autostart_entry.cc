#include "app/desktop/autostart_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessory::desktop {

std::string ConfigHome() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && *configHome) return configHome;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config";
}

std::string AutostartEntryPath() {
  return ConfigHome() + "/autostart/quelta-tessory.desktop";
}

std::string QuoteExecArgument(const std::string& argument) {
  // Inside the quotes, '"', '`', '$' and '\' take a backslash; the entry's
  // string rules then double every backslash once more. '%' starts a field
  // code anywhere on the line and is written '%%'.
  std::string quoted = "\"";
  for (char c : argument) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

bool WriteAutostartEntry(const std::string& programPath) {
  // A line break cannot be written in an entry's value.
  if (programPath.find_first_of("\r\n") != std::string::npos) return false;
  const std::filesystem::path path(AutostartEntryPath());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quelta Tessory\n"
         "Comment=NAS의 FTP 공유를 드라이브로 연결합니다\n"
         "Exec="
      << QuoteExecArgument(programPath)
      << " /AutoStart\n"
         "Icon=tessory\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
  out.close();
  return static_cast<bool>(out);
}

bool RemoveAutostartEntry() {
  std::error_code error;
  std::filesystem::remove(AutostartEntryPath(), error);
  return !error;
}

}  // namespace tessory::desktop
