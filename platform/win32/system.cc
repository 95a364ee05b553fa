/*
 * Provides Windows version, process, folder and debug-output calls on Linux. The reported version
 * is one atomic pair that tests may change, and its build number comes from a fixed table.
 * OpenProcess checks that /proc has an entry for the pid and registers a Process handle holding
 * only that pid. GetProcessImageFileNameW later reads that pid's /proc exe link. The
 * application-data folder is found from the XDG and HOME environment variables or the password
 * database, and may be created on request.
 */
#include "platform/win32/system.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/win32/error.h"
#include "platform/win32/handle_internal.h"
#include "platform/win32/text.h"

namespace tessory::win32 {
namespace {

constexpr DWORD kPlatformWin32Nt = 2;

// Major version in the high half, minor in the low half; one atomic value so
// a reader never sees a major of one setting with the minor of another.
std::atomic<uint64_t> reportedVersion{(uint64_t{6} << 32) | 2};

// The build number Windows reports with a version, where we know it.
DWORD BuildNumberOf(DWORD major, DWORD minor) {
  // Any major and minor pair not in this table gets build number 0.
  static constexpr struct {
    DWORD major, minor, build;
  } kBuilds[] = {{5, 0, 2195}, {5, 1, 2600}, {5, 2, 3790}, {6, 0, 6002},
                 {6, 1, 7601}, {6, 2, 9200}, {6, 3, 9600}, {10, 0, 19045}};
  for (const auto& known : kBuilds) {
    if (known.major == major && known.minor == minor) return known.build;
  }
  return 0;
}

class Process final : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kProcess;
  explicit Process(pid_t pid) : HandleObject(kKind), pid_(pid) {}
  pid_t pid() const { return pid_; }

 private:
  const pid_t pid_;
};

std::string ProcPath(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + entry;
}

// mkdir -p with mode 0700 for the folders it makes.
bool MakeFolders(const std::string& path) {
  // The search starts at index 1, so a leading "/" does not produce an empty first prefix. For
  // "/a/b" it tries "/a", then the whole "/a/b", which is what substr gives for npos.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    // EEXIST is accepted because a prefix may already exist, even as a file. In that case the next
    // mkdir fails under it, as with "/x/file/share".
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) break;
  }
  struct stat info;
  // The final check is needed because EEXIST on the whole path does not show that it is a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string DataHome() {
  // Relative values are to be ignored, as the XDG base directory rules say.
  const char* xdg = getenv("XDG_DATA_HOME");
  // An absolute XDG_DATA_HOME is returned as given, with any trailing slashes kept.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = getenv("HOME");
  std::string base;
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else if (const passwd* user = getpwuid(getuid())) {
    base = user->pw_dir;
  } else {
    return std::string();
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Trailing slashes are dropped first, and a home of "/" becomes "", so the result is
  // "/.local/share", not "//.local/share". HOME="/home/u//" gives "/home/u/.local/share".
  return (base == "/" ? "" : base) + "/.local/share";
}

}  // namespace
}  // namespace tessory::win32

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  // The record size must match exactly. Both a null pointer and a wrong size set
  // ERROR_INSUFFICIENT_BUFFER.
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // One atomic load gives a major and minor from the same SetReportedWindowsVersion call.
  uint64_t version = tessory::win32::reportedVersion.load();
  info->dwMajorVersion = static_cast<DWORD>(version >> 32);
  info->dwMinorVersion = static_cast<DWORD>(version);
  info->dwBuildNumber =
      tessory::win32::BuildNumberOf(info->dwMajorVersion, info->dwMinorVersion);
  info->dwPlatformId = tessory::win32::kPlatformWin32Nt;
  // An empty service-pack string.
  info->szCSDVersion[0] = 0;
  return TRUE;
}

void SetReportedWindowsVersion(DWORD major, DWORD minor) {
  // `minor` is a 32-bit DWORD, so it fits in the low half.
  tessory::win32::reportedVersion.store((uint64_t{major} << 32) | minor);
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  using tessory::win32::Process;
  const auto pid = static_cast<pid_t>(processId);
  struct stat info;
  // A pid of 0 or below is refused before any lookup. Otherwise the process counts as running only
  // when /proc has an entry for it, and any other pid sets ERROR_INVALID_PARAMETER.
  if (pid <= 0 || stat(tessory::win32::ProcPath(pid, "").c_str(), &info) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return tessory::win32::RegisterHandle(std::make_shared<Process>(pid));
}

DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName,
                               DWORD size) {
  using tessory::win32::Process;
  auto object = tessory::win32::LookupHandleOf<Process>(process);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string link = tessory::win32::ProcPath(object->pid(), "/exe");
  std::string target(4096, '\0');
  // readlink does not terminate its output, so the returned length is used to cut `target` to the
  // link's text.
  ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length < 0) {
    // The process has ended (ENOENT) or is a kernel thread without an image.
    SetLastError(errno == ENOENT ? ERROR_INVALID_PARAMETER
                                 : ErrorFromErrno(errno));
    return 0;
  }
  target.resize(static_cast<size_t>(length));
  // An image replaced or removed since the start (an upgrade) is still the
  // process's image: its name without the kernel's mark.
  constexpr std::string_view kDeleted = " (deleted)";
  // The strict greater-than test keeps a name that is only " (deleted)" unchanged.
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) {
    target.resize(target.size() - kDeleted.size());
  }
  std::u16string image = Utf8ToUtf16(target);
  for (char16_t& unit : image) {
    if (unit == u'/') unit = u'\\';
  }
  // A null buffer, or one that CopyBounded cannot fill with the path and its terminator, sets
  // ERROR_INSUFFICIENT_BUFFER and returns 0.
  if (imageFileName == nullptr || !CopyBounded(image, imageFileName, size)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<DWORD>(image.size());
}

HRESULT SHGetFolderPathW(void*, int folder, HANDLE, DWORD, LPWSTR path) {
  // Only CSIDL_APPDATA, with or without CSIDL_FLAG_CREATE, is accepted. Any other bit in `folder`
  // gives E_FAIL.
  if (path == nullptr || (folder & ~CSIDL_FLAG_CREATE) != CSIDL_APPDATA) {
    return E_FAIL;
  }
  // The buffer holds an empty string for every later failure.
  path[0] = 0;
  std::string home = tessory::win32::DataHome();
  if (home.empty()) return E_FAIL;
  struct stat info;
  bool exists = stat(home.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  // The folder is created only when it is missing and the create flag was passed.
  if (!exists && (folder & CSIDL_FLAG_CREATE)) {
    exists = tessory::win32::MakeFolders(home);
  }
  if (!exists) return E_FAIL;
  if (!CopyBounded(Utf8ToUtf16(home), path, MAX_PATH)) {
    path[0] = 0;
    return E_FAIL;
  }
  return S_OK;
}

void OutputDebugStringW(LPCWSTR text) {
  // The text is written as given, so the caller supplies any newline.
  if (text == nullptr || getenv("TESSORY_DEBUG") == nullptr) return;
  std::string line = Utf16ToUtf8(Terminated(text, SIZE_MAX));
  fputs(line.c_str(), stderr);
}
