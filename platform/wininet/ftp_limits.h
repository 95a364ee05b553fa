// Every time limit and size bound of the FTP client, in one place.
//
// Each network wait is bounded so that a server that stops answering fails
// the call instead of holding the calling thread for ever: a TCP connect, each
// reply on the control connection, and each wait for progress on a data
// connection (an idle limit, not a limit on the whole transfer).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessory::ftp {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kReplyTimeoutMs = 30000;
constexpr int kDataIdleTimeoutMs = 30000;

// A reply longer than this (all its lines together) ends the connection: no
// server needs it, and it bounds what a hostile peer can make us hold.
constexpr size_t kMaxReplyBytes = 64 * 1024;
// The raw bytes of one listing; a longer listing fails.
constexpr size_t kMaxListingBytes = 64 * 1024 * 1024;

struct TimeLimits {
  int connectMs = kConnectTimeoutMs;
  int replyMs = kReplyTimeoutMs;
  int dataIdleMs = kDataIdleTimeoutMs;
};

// The limits in force. Tests shorten them with SetTimeLimitsForTesting; the
// program never changes them. Read at the start of each wait, so a change
// applies to waits that start after it. Thread-safe.
TimeLimits CurrentTimeLimits();
void SetTimeLimitsForTesting(const TimeLimits& limits);

}  // namespace tessory::ftp
