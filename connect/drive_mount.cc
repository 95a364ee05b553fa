/*
 * Prepares the session's Dokan options and callback table for one drive letter, runs DokanMain on
 * a thread of its own, and polls until the letter is in use. The thread reads the session's
 * tables, so PrepareDriveTables comes before a DriveMountThread is made. The thread publishes its
 * outcome in order: cleanup after an unmount, the failure text, the result, the callback, and last
 * ended_. A reader that sees ended() true can then read failure().
 */
#include "connect/drive_mount.h"

#include <chrono>
#include <memory>
#include <utility>

#include "fs/callbacks/callbacks.h"
#include "fs/engine.h"
#include "fs/session/mount_session.h"
#include "platform/dokan/dokan.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// The pause between two reads of the drive letters: the mount needs some
// milliseconds, and reading back to back would only burn a core.
constexpr DWORD kDrivePollPauseMs = 20;

}  // namespace

void PrepareDriveTables(char16_t driveLetter) {
  MountSession& session = Session();
  if (!session.dokanOperations) {
    session.dokanOperations = std::make_unique<DOKAN_OPERATIONS>();
  }
  if (!session.dokanOptions) {
    session.dokanOptions = std::make_unique<DOKAN_OPTIONS>();
  }
  DOKAN_OPTIONS& options = *session.dokanOptions;
  // Zeroed on every call, so nothing from an earlier mount survives before the fields below are
  // set.
  options = DOKAN_OPTIONS{};
  options.Version = 600;
  options.ThreadCount = 0;
  options.Options = DOKAN_OPTION_KEEP_ALIVE;
  options.GlobalContext = 0;
  // The options keep only a pointer, so the text is copied into the session, which outlives this
  // function, rather than left in this local array.
  const char16_t mountText[] = {driveLetter, u':', u'\\', 0};
  CopyBounded(mountText, session.mountPoint, MAX_PATH);
  options.MountPoint = session.mountPoint;
  session.driveLetter = driveLetter;
  FillCallbackTable(session.dokanOperations.get());
}

DriveMountThread::DriveMountThread(std::function<void(int)> ended)
    : onEnded_(std::move(ended)), thread_([this] { Run(); }) {}

DriveMountThread::~DriveMountThread() {
  // Joining blocks until DokanMain returns, that is until the drive is unmounted or the mount
  // fails.
  if (thread_.joinable()) thread_.join();
}

int DriveMountThread::Join() {
  if (thread_.joinable()) thread_.join();
  // -1 until Run stores DokanMain's result; once the thread is joined it has been stored.
  return result_.load();
}

void DriveMountThread::Run() {
  MountSession& session = Session();
  const int result =
      DokanMain(session.dokanOptions.get(), session.dokanOperations.get());
  // Only an ordinary unmount (DOKAN_SUCCESS) clears the open-file table.
  if (result == DOKAN_SUCCESS) ClearAfterUnmount();
  failure_ = DokanLastMountFailure();
  result_.store(result);
  if (onEnded_) onEnded_(result);
  // Set last, so failure_ is complete before any thread sees ended() true; the callback above runs
  // while ended() is still false.
  ended_.store(true);
}

std::string DriveMountThread::failure() const {
  // While the thread runs, failure_ may still be written, so an empty string is returned instead.
  return ended_.load() ? failure_ : std::string();
}

bool WaitForDriveLetter(char16_t driveLetter, uint32_t timeoutMs,
                        const DriveMountThread& mount,
                        const std::function<bool()>& giveUp) {
  const DWORD start = GetTickCount();
  // Unsigned difference: right across the wrap of the tick count.
  while (GetTickCount() - start < timeoutMs) {
    // Checked before ended(), so a drive seen in use wins even if the mount thread has already
    // ended.
    if (DokanIsDriveInUse(driveLetter)) return true;
    if (mount.ended() || (giveUp && giveUp())) return false;
    Sleep(kDrivePollPauseMs);
  }
  // One last read once the time is up, so a letter that appeared during the final pause still
  // counts.
  return DokanIsDriveInUse(driveLetter) != FALSE;
}

}  // namespace tessory
