// Times asked for while an upload of the name was on its way, and the
// setting of a time on the NAS.
#include "fs/upload/waiting_times.h"

#include <map>
#include <mutex>

#include "fs/listing/directory_cache.h"
#include "fs/nas/internet_handle.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"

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

}  // namespace

void SetTimeOnNas(const std::u16string& path, const FILETIME& time) {
  if (Session().internetSession == nullptr) return;
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return;
  const bool set = FtpSetFileTimeW(connection.get(), path.c_str(), &time);
  connection.Return();  // a refusal leaves it in step; a broken one is closed
  if (set) Directories().SetWriteTime(path, time);
}

void WaitTimeForUpload(const std::u16string& path, const FILETIME& time) {
  std::lock_guard<std::mutex> lock(Wanted().mutex);
  Wanted().byPath[path] = WantedTime{time};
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
    SetTimeOnNas(path, wanted.time);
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
