#include "platform/wininet/ftp_limits.h"

#include <atomic>

namespace tessory::ftp {
namespace {

// Each limit on its own: a test that changes them does so before the calls
// it wants to affect, so the three need not change together.
std::atomic<int> connectMs{kConnectTimeoutMs};
std::atomic<int> replyMs{kReplyTimeoutMs};
std::atomic<int> dataIdleMs{kDataIdleTimeoutMs};

}  // namespace

TimeLimits CurrentTimeLimits() {
  return TimeLimits{connectMs.load(), replyMs.load(), dataIdleMs.load()};
}

void SetTimeLimitsForTesting(const TimeLimits& limits) {
  connectMs = limits.connectMs;
  replyMs = limits.replyMs;
  dataIdleMs = limits.dataIdleMs;
}

}  // namespace tessory::ftp
