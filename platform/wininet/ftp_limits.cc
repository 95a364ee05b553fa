#include "platform/wininet/ftp_limits.h"

#include <atomic>

namespace tessory::ftp {
namespace {

// Each limit on its own: a test that changes them does so before the calls
// it wants to affect, so they need not change together.
std::atomic<int> connectMs{kConnectTimeoutMs};
std::atomic<int> replyMs{kReplyTimeoutMs};
std::atomic<int> dataIdleMs{kDataIdleTimeoutMs};
std::atomic<int> operationMs{kOperationTimeoutMs};

}  // namespace

TimeLimits CurrentTimeLimits() {
  return TimeLimits{connectMs.load(), replyMs.load(), dataIdleMs.load(),
                    operationMs.load()};
}

Deadline Deadline::In(int milliseconds) {
  Deadline d;
  d.at_ = Clock::now() + std::chrono::milliseconds(milliseconds);
  return d;
}

int Deadline::LeftMs(int limitMs) const {
  const Clock::time_point now = Clock::now();
  if (now >= at_) return 0;
  // Rounded up, so a wait never ends just before the deadline and finds
  // itself with nothing left but a spin.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(at_ - now).count();
  return left < limitMs ? static_cast<int>(left) : limitMs;
}

void SetTimeLimitsForTesting(const TimeLimits& limits) {
  connectMs = limits.connectMs;
  replyMs = limits.replyMs;
  dataIdleMs = limits.dataIdleMs;
  operationMs = limits.operationMs;
}

}  // namespace tessory::ftp
