#include "connect/drive_settings.h"

#include "connect/service_config.h"
#include "fs/mount_session.h"
#include "platform/win32/text.h"

namespace tessory {

std::vector<std::u16string> ParseProgramList(std::string_view value) {
  std::vector<std::u16string> names;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view name = value.substr(start, end - start);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) {
      name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
      name.remove_suffix(1);
    }
    if (!name.empty()) names.push_back(Utf8ToUtf16(name));
    start = end + 1;
  }
  return names;
}

bool LoadDriveSettings(const std::string& path, bool mustExist,
                       DriveSettings* settings, std::string* error) {
  IniSections sections;
  if (!LoadIniFile(path, mustExist, &sections, error)) return false;
  DriveSettings loaded = *settings;
  auto found = sections.find("drive");
  if (found != sections.end()) {
    for (const auto& [key, value] : found->second) {
      if (key == "streamed_copy_programs") {
        loaded.streamedCopyPrograms = ParseProgramList(value);
      } else if (key == "image_probe_programs") {
        loaded.imageProbePrograms = ParseProgramList(value);
      } else {
        *error = path + ": [drive] has no key named " + key;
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
}

}  // namespace tessory
