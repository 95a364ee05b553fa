#include "fs/session/process_checks.h"

#include "fs/session/mount_session.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

bool AnyMatches(const std::vector<std::u16string>& patterns,
                uint32_t processId) {
  if (patterns.empty()) return false;
  const std::u16string name = ProgramNameOf(processId);
  if (name.empty()) return false;
  for (const std::u16string& pattern : patterns) {
    if (ProgramNameMatches(pattern, name)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::u16string> DefaultStreamedCopyPrograms() {
  // The GNOME, Cinnamon, MATE, Xfce and LXDE/LXQt file managers copy in
  // their own process; Dolphin copies in its KIO workers.
  return {u"nautilus", u"nemo",       u"caja",      u"thunar",
          u"pcmanfm",  u"pcmanfm-qt", u"kioworker", u"kioslave5"};
}

std::vector<std::u16string> DefaultImageProbePrograms() {
  // KDE's thumbnails are made by a KIO worker (kioworker, kioslave5), which
  // the file managers' list already holds.
  std::vector<std::u16string> names = {u"gdk-pixbuf-thumbnailer",
                                       u"*-thumbnailer", u"tumblerd"};
  for (std::u16string& name : DefaultStreamedCopyPrograms()) {
    names.push_back(std::move(name));
  }
  return names;
}

bool ProgramNameMatches(std::u16string_view pattern, std::u16string_view name) {
  // Greedy matching with one point to come back to: the last "*" seen.
  size_t p = 0, n = 0;
  size_t star = std::u16string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::u16string ProgramNameOf(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                               FALSE, processId);
  if (process == nullptr || process == INVALID_HANDLE_VALUE) return {};
  char16_t image[MAX_PATH] = {};
  const DWORD length = GetProcessImageFileNameW(process, image, MAX_PATH);
  CloseHandle(process);
  std::u16string_view path(image, length < MAX_PATH ? length : MAX_PATH);
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos) return {};
  return std::u16string(path.substr(slash + 1));
}

bool IsExplorerProcess(uint32_t processId) {
  return AnyMatches(Session().streamedCopyPrograms, processId);
}

bool IsImageProbeProcess(uint32_t processId) {
  return AnyMatches(Session().imageProbePrograms, processId);
}

bool IsNewerWindows() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return false;
  // Major and minor are tested alone, so a reported 10.0 does not count.
  return info.dwMajorVersion >= 6 && info.dwMinorVersion >= 2;
}

}  // namespace tessory
