#include "fs/transfer/kept_modes.h"

#include <iterator>
#include <map>
#include <mutex>

#include "fs/listing/directory_cache.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "platform/dokan/dokan.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

static_assert(FTP_FIND_MODE_KNOWN == DOKAN_FIND_MODE_KNOWN,
              "listed entries reach the drive host as the client gives them");

constexpr DWORD kModeBits = 07777;
// What the servers give a file stored to them (umask 022).
constexpr DWORD kUploadedFileMode = 0644;

// Modes asked for names the listings do not show yet.
struct AskedModes {
  std::mutex mutex;  // guards byPath; a leaf lock
  std::map<std::u16string, DWORD> byPath;
};

AskedModes& Asked() {
  static AskedModes* asked = new AskedModes;
  return *asked;
}

std::optional<DWORD> AskedMode(const std::u16string& path, bool take) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  auto it = asked.byPath.find(path);
  if (it == asked.byPath.end()) return std::nullopt;
  const DWORD mode = it->second;
  if (take) asked.byPath.erase(it);
  return mode;
}

std::optional<DWORD> ListedMode(const RemoteEntry& entry) {
  if (IsBlank(entry) || (entry.dwReserved0 & FTP_FIND_MODE_KNOWN) == 0) {
    return std::nullopt;
  }
  return entry.dwReserved0 & kModeBits;
}

// The listed entry of `path`, when there is one, shows `mode`.
void ShowMode(const std::u16string& path, DWORD mode) {
  DirectoryCache& cache = Directories();
  RemoteEntry entry = cache.Lookup(path, nullptr);
  if (IsBlank(entry)) return;
  entry.dwReserved0 = FTP_FIND_MODE_KNOWN | (mode & kModeBits);
  cache.Store(path, entry);
}

}  // namespace

std::optional<DWORD> ShownMode(const std::u16string& path) {
  if (std::optional<DWORD> asked = AskedMode(path, /*take=*/false)) {
    return asked;
  }
  return ListedMode(Directories().Lookup(path, nullptr));
}

void NoteModeAsked(const std::u16string& path, DWORD mode, bool setOnNas) {
  mode &= kModeBits;
  if (setOnNas) ShowMode(path, mode);
  if (Directories().Contains(path)) return;
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  asked.byPath[path] = mode;
}

void KeepModeForUpload(const std::u16string& path, DWORD mode) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  asked.byPath[path] = mode & kModeBits;
}

void SetModeAfterUpload(const std::u16string& path) {
  std::optional<DWORD> mode = AskedMode(path, /*take=*/true);
  if (!mode) {
    const RemoteEntry entry = Directories().Lookup(path, nullptr);
    mode = ListedMode(entry);
    if (!mode || IsFolder(entry)) return;
  }
  if (*mode == kUploadedFileMode) {
    ShowMode(path, *mode);  // what the upload gave it
    return;
  }
  if (Session().internetSession == nullptr) return;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return;
  if (FtpSetFileModeW(connection.get(), path.c_str(), *mode)) {
    ShowMode(path, *mode);
  }
  connection.Return();
}

void ForgetAskedModes() {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  asked.byPath.clear();
}

void ForgetAskedModesUnder(const std::u16string& path) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  for (auto it = asked.byPath.lower_bound(path);
       it != asked.byPath.end() && it->first.starts_with(path);) {
    const bool under = it->first.size() == path.size() ||
                       path.ends_with(u'/') || it->first[path.size()] == u'/';
    it = under ? asked.byPath.erase(it) : std::next(it);
  }
}

}  // namespace tessory
