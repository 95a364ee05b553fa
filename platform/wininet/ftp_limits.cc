#include "platform/wininet/ftp_limits.h"

#include <algorithm>
#include <atomic>

#include "platform/win32/error.h"

namespace tessory::ftp {
namespace {

// Each limit on its own: a test that changes them does so before the calls
// it wants to affect, so they need not change together.
std::atomic<int> connectMs{kConnectTimeoutMs};
std::atomic<int> replyMs{kReplyTimeoutMs};
std::atomic<int> dataIdleMs{kDataIdleTimeoutMs};
std::atomic<int> operationMs{kOperationTimeoutMs};
std::atomic<int> passiveAheadMs{kPassiveAheadMs};
// Counts the calls of CancelWaitsInProgress.
std::atomic<uint64_t> cancelGeneration{0};

}  // namespace

TimeLimits CurrentTimeLimits() {
  return TimeLimits{connectMs.load(), replyMs.load(), dataIdleMs.load(),
                    operationMs.load(), passiveAheadMs.load()};
}

Deadline::Deadline() : generation_(cancelGeneration.load()) {}

Deadline Deadline::In(int milliseconds) {
  Deadline d;
  d.at_ = Clock::now() + std::chrono::milliseconds(milliseconds);
  return d;
}

Deadline Deadline::Or(const Deadline& other) const {
  Deadline d = other.at_ < at_ ? other : *this;
  d.generation_ = std::min(generation_, other.generation_);
  return d;
}

bool Deadline::cancelled() const {
  return generation_ != cancelGeneration.load();
}

DWORD Deadline::Error() const {
  return cancelled() ? ERROR_INTERNET_OPERATION_CANCELLED
                     : ERROR_INTERNET_TIMEOUT;
}

int Deadline::LeftMs(int limitMs) const {
  const Clock::time_point now = Clock::now();
  if (now >= at_ || cancelled()) return 0;
  // Rounded up, so a wait never ends just before the deadline and finds
  // itself with nothing left but a spin.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(at_ - now).count();
  return left < limitMs ? static_cast<int>(left) : limitMs;
}

void CancelWaitsInProgress() { ++cancelGeneration; }

void SetTimeLimitsForTesting(const TimeLimits& limits) {
  connectMs = limits.connectMs;
  replyMs = limits.replyMs;
  dataIdleMs = limits.dataIdleMs;
  operationMs = limits.operationMs;
  passiveAheadMs = limits.passiveAheadMs;
}

}  // namespace tessory::ftp
