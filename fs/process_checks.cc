/*
 * Asks the platform about the requesting process and the system: the last component of a process's
 * image path, compared without ASCII case, and the major and minor version numbers.
 */
#include "fs/open_file_table.h"
#include "platform/win32/file.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory {

bool IsExplorerProcess(uint32_t processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
                               FALSE, processId);
  if (process == nullptr || process == INVALID_HANDLE_VALUE) return false;
  char16_t image[MAX_PATH] = {};
  const DWORD length = GetProcessImageFileNameW(process, image, MAX_PATH);
  CloseHandle(process);
  // GetProcessImageFileNameW answers 0 on failure, which leaves an empty path with no backslash,
  // so the answer is false.
  std::u16string_view path(image, length < MAX_PATH ? length : MAX_PATH);
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos) return false;
  return AsciiLower(path.substr(slash + 1)) == u"explorer.exe";
}

bool IsNewerWindows() {
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  if (!GetVersionExW(&info)) return false;
  // Major and minor are tested alone, so a reported 10.0 does not count.
  return info.dwMajorVersion >= 6 && info.dwMinorVersion >= 2;
}

}  // namespace tessory
