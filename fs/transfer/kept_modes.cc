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

// Modes asked for names the listings do not show yet, or the NAS does not
// have yet.
struct AskedModes {
  // Guards byPath and settling. Taken before the upload queue's lock of the
  // names the NAS lacks (KeepModeForUpload asks it under this one).
  std::mutex mutex;
  std::map<std::u16string, DWORD> byPath;
  // Names whose mode is being set after their upload, with how many such
  // sets run.
  std::map<std::u16string, int> settling;
};

AskedModes& Asked() {
  static AskedModes* asked = new AskedModes;
  return *asked;
}

std::optional<DWORD> AskedMode(const std::u16string& path) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  auto it = asked.byPath.find(path);
  if (it == asked.byPath.end()) return std::nullopt;
  return it->second;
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

// One set of `path`'s mode after its upload ends.
void EndSettling(AskedModes& asked, const std::u16string& path) {
  auto it = asked.settling.find(path);
  if (it != asked.settling.end() && --it->second <= 0) asked.settling.erase(it);
}

// Sets `mode` on the NAS where it differs from what an upload gives.
void SendMode(const std::u16string& path, DWORD mode) {
  if (mode == kUploadedFileMode) {
    ShowMode(path, mode);  // what the upload gave it
    return;
  }
  if (Session().internetSession == nullptr) return;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return;
  if (FtpSetFileModeW(connection.get(), path.c_str(), mode)) {
    ShowMode(path, mode);
  }
  connection.Return();
}

}  // namespace

std::optional<DWORD> ShownMode(const std::u16string& path) {
  if (std::optional<DWORD> asked = AskedMode(path)) {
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

bool KeepModeForUpload(const std::u16string& path, DWORD mode,
                       bool (*nasLacksName)(const std::u16string&)) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  if (asked.settling.count(path) == 0 && !nasLacksName(path)) return false;
  asked.byPath[path] = mode & kModeBits;
  return true;
}

void BeginModeAfterUpload(const std::u16string& path) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  ++asked.settling[path];
}

void CancelModeAfterUpload(const std::u16string& path) {
  AskedModes& asked = Asked();
  std::lock_guard<std::mutex> lock(asked.mutex);
  EndSettling(asked, path);
}

void SetModeAfterUpload(const std::u16string& path) {
  AskedModes& asked = Asked();
  for (;;) {
    // A mode asked before stays what `stat` shows until the NAS took it:
    // the listed entry shows the upload's mode meanwhile.
    const std::optional<DWORD> wanted = AskedMode(path);
    std::optional<DWORD> mode = wanted;
    if (!mode) {
      const RemoteEntry entry = Directories().Lookup(path, nullptr);
      if (!IsFolder(entry)) mode = ListedMode(entry);
    }
    if (mode) SendMode(path, *mode);
    std::lock_guard<std::mutex> lock(asked.mutex);
    auto it = asked.byPath.find(path);
    const std::optional<DWORD> now =
        it == asked.byPath.end() ? std::nullopt : std::optional(it->second);
    if (now == wanted) {
      // No chmod came meanwhile (one that did is set in the next round).
      if (it != asked.byPath.end()) asked.byPath.erase(it);
      EndSettling(asked, path);
      return;
    }
  }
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
