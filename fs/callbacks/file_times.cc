// SetFileTime: the modification time of a file on the NAS.
#include "fs/callbacks/file_times.h"

#include <map>
#include <mutex>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/directory_cache.h"
#include "fs/nas/internet_handle.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/upload/turns.h"

namespace tessory {
namespace {

// Times asked for while the name's content was on its way to the NAS.
struct WantedTime {
  FILETIME time;
  bool onNas = false;  // set already by the upload (SetWaitingTimeNow)
};
struct WantedTimes {
  std::mutex mutex;  // guards byPath; a leaf lock
  std::map<std::u16string, WantedTime> byPath;
};

WantedTimes& Wanted() {
  static WantedTimes* wanted = new WantedTimes;
  return *wanted;
}

// Whether an upload of `path` is running or will follow: a handle holds
// changes not yet sent, or an upload of the name holds its turn.
bool ContentOnItsWay(const std::u16string& path) {
  if (TurnHeld(path, false)) return true;
  LocalView view;
  TableRequest query;
  query.path = path;
  query.remoteSize = 0;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  return view.wholeFile || view.length >= 0 || !view.localRanges.empty();
}

// Sets the time on the NAS and, when that worked, in the listing. The NAS
// keeps whole seconds; the listing keeps the time as asked, so that a
// program comparing it with the source's (rsync) sees what it set.
void SetOnNas(const std::u16string& path, const FILETIME& time) {
  if (Session().internetSession == nullptr) return;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return;
  const bool set = FtpSetFileTimeW(connection.get(), path.c_str(), &time);
  connection.Return();  // a refusal leaves it in step; a broken one is closed
  if (set) Directories().SetWriteTime(path, time);
}

}  // namespace

int SetFileTime(LPCWSTR fileName, const FILETIME* /*creationTime*/,
                const FILETIME* /*lastAccessTime*/,
                const FILETIME* lastWriteTime, PDOKAN_FILE_INFO /*info*/) {
  // The NAS keeps one time per file, the modification time; a request that
  // leaves it alone changes nothing.
  if (lastWriteTime == nullptr) return 0;
  std::u16string path = ToRemotePath(fileName);
  std::u16string canonical;
  if (!IsBlank(Directories().Lookup(path, &canonical))) path = canonical;
  if (ContentOnItsWay(path)) {
    {
      std::lock_guard<std::mutex> lock(Wanted().mutex);
      Wanted().byPath[path] = WantedTime{*lastWriteTime};
    }
    // Shown at once; the upload's arrival shows its own time until the
    // time is set on the NAS right after.
    Directories().SetWriteTime(path, *lastWriteTime);
    return 0;
  }
  // Failures are not reported: a server that cannot set times leaves the
  // listed time standing, and the program goes on as on such a NAS share.
  SetOnNas(path, *lastWriteTime);
  return 0;
}

void SetTimeAfterUpload(const std::u16string& path) {
  WantedTime wanted;
  {
    std::lock_guard<std::mutex> lock(Wanted().mutex);
    auto it = Wanted().byPath.find(path);
    if (it == Wanted().byPath.end()) return;
    wanted = it->second;
    Wanted().byPath.erase(it);
  }
  if (wanted.onNas) {
    Directories().SetWriteTime(path, wanted.time);
  } else {
    SetOnNas(path, wanted.time);
  }
}

bool SetWaitingTimeNow(HINTERNET connection, const std::u16string& path,
                       FILETIME* nasTime) {
  FILETIME time;
  {
    std::lock_guard<std::mutex> lock(Wanted().mutex);
    auto it = Wanted().byPath.find(path);
    if (it == Wanted().byPath.end() || it->second.onNas) return false;
    time = it->second.time;
  }
  const bool set = FtpSetFileTimeW(connection, path.c_str(), &time) != FALSE;
  const bool refused = !set && FtpConnectionReady(connection);
  {
    std::lock_guard<std::mutex> lock(Wanted().mutex);
    auto it = Wanted().byPath.find(path);
    // A time asked for meanwhile is set after the upload's arrival.
    const bool same = it != Wanted().byPath.end() &&
                      it->second.time.dwLowDateTime == time.dwLowDateTime &&
                      it->second.time.dwHighDateTime == time.dwHighDateTime;
    if (same && set) it->second.onNas = true;
    if (same && refused) Wanted().byPath.erase(it);
  }
  if (!set) return false;
  // The NAS keeps whole seconds.
  constexpr uint64_t kTicksPerSecond = 10000000;
  uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  ticks -= ticks % kTicksPerSecond;
  *nasTime = FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                      static_cast<DWORD>(ticks >> 32)};
  return true;
}

}  // namespace tessory
