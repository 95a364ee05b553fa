// The pieces of a mount that every road to the drive shares (the connect
// sequence by DDNS name, and the direct mount by server name): the library's
// options and callback table, the thread that sits in DokanMain, and the
// wait for the drive letter to appear.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tessory {

// How long a mount has to show its drive letter.
constexpr uint32_t kDriveAppearTimeoutMs = 5000;

// Makes the session's options and callback table on first use (they are kept
// for later connections), zeroes both and fills them for a mount of
// `driveLetter`: version 600, the host's default thread count, keep-alive,
// the mount point "X:\" in Session().mountPoint, and the 25 callbacks.
// Sets Session().driveLetter. Only while nothing is mounted.
void PrepareDriveTables(char16_t driveLetter);

// The thread that hands the session's options and table to DokanMain and
// sits there while the drive is mounted. When DokanMain returns 0 (an
// ordinary unmount) it clears the open-file table, which closes what is
// still open and empties the cache folder. Then, still on its own thread,
// it calls `ended` with DokanMain's result, and ended() turns true.
// Made and joined (Join, or the destructor) by one thread; ended() may be
// read by any.
class DriveMountThread final {
 public:
  explicit DriveMountThread(std::function<void(int result)> ended = {});
  ~DriveMountThread();  // joins: unmount first, or this waits for ever
  DriveMountThread(const DriveMountThread&) = delete;
  DriveMountThread& operator=(const DriveMountThread&) = delete;

  bool ended() const { return ended_.load(); }
  // Why DokanMain could not mount (DokanLastMountFailure on the mount
  // thread); empty when it mounted. Read once ended() is true.
  std::string failure() const;
  // Waits for the thread; DokanMain's result.
  int Join();

 private:
  void Run();

  const std::function<void(int)> onEnded_;
  std::atomic<int> result_{-1};
  std::atomic<bool> ended_{false};
  std::string failure_;  // written before ended_ turns true
  std::thread thread_;   // last: starts once the members above exist
};

// Reads whether `driveLetter` is in use again and again, with a short pause
// between reads, for up to `timeoutMs`. True as soon as it is. False when
// the time is up, when `mount` has ended (a mount that failed, or one
// unmounted before it was seen), or when `giveUp` (if any) answers true.
bool WaitForDriveLetter(char16_t driveLetter, uint32_t timeoutMs,
                        const DriveMountThread& mount,
                        const std::function<bool()>& giveUp = {});

}  // namespace tessory
