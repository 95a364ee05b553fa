// Every time limit and size bound of the FTP client, in one place.
//
// Each network wait is bounded so that a server that stops answering fails
// the call instead of holding the calling thread for ever: a TCP connect, each
// reply on the control connection as a whole (all lines of a multi-line
// reply together, so a server that trickles one line at a time cannot stretch
// it), and each wait for progress on a data connection (an idle limit).
//
// On top of these, each call on a connection has an overall deadline: a
// login, a command with all its replies, a listing with its data, and one
// read or write of a transfer. Whatever the server does, the call ends by
// then; the connection is dropped and the call fails with
// ERROR_INTERNET_TIMEOUT. A whole transfer is not bounded (a large file
// takes as long as it takes), but each of its calls is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

namespace tessory::ftp {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kReplyTimeoutMs = 30000;
constexpr int kDataIdleTimeoutMs = 30000;
// Also bounds the 64 KB blocks the drive reads and writes: a link slower
// than about 1 KB/s fails them.
constexpr int kOperationTimeoutMs = 60000;

// When the data connection of a transfer could not be made, how long to
// wait for a refusal of the command that went out beside it (a server that
// refuses closes its port, which can fail the connect) before the control
// connection is given up as out of step.
constexpr int kRefusalAfterFailedConnectMs = 1000;

// How long a passive port asked ahead of its transfer (ftp_passive_ahead.h)
// stays worth using. Long enough to span the gaps between the transfers of
// a burst (a folder walk, a copy of many files, the reads of one file), and
// far below the time servers keep an unused passive listener open (a minute
// or more): past it the server may have closed the port, or, worse, handed
// it to another session, so it is not tried.
constexpr int kPassiveAheadMs = 10000;

// A reply longer than this (all its lines together) ends the connection: no
// server needs it, and it bounds what a hostile peer can make us hold.
constexpr size_t kMaxReplyBytes = 64 * 1024;
// The raw bytes of one listing; a longer listing fails.
constexpr size_t kMaxListingBytes = 64 * 1024 * 1024;

struct TimeLimits {
  int connectMs = kConnectTimeoutMs;
  int replyMs = kReplyTimeoutMs;
  int dataIdleMs = kDataIdleTimeoutMs;
  int operationMs = kOperationTimeoutMs;
  int passiveAheadMs = kPassiveAheadMs;
};

// The limits in force. Tests shorten them with SetTimeLimitsForTesting; the
// program never changes them. Read at the start of each wait, so a change
// applies to waits that start after it. Thread-safe.
TimeLimits CurrentTimeLimits();
void SetTimeLimitsForTesting(const TimeLimits& limits);

// Ends every wait in progress, and every later wait of a call that was in
// progress, within a fraction of a second (the deadlines made before it
// count as passed). Calls that start afterwards are not affected.
void CancelWaitsInProgress();

// A moment by which a wait must have ended; it also ends at a
// CancelWaitsInProgress made after the deadline was.
class Deadline final {
 public:
  using Clock = std::chrono::steady_clock;

  // No time limit.
  Deadline();
  // `milliseconds` from now.
  static Deadline In(int milliseconds);

  // The earlier of the two, cancelled when either is.
  Deadline Or(const Deadline& other) const;
  // CancelWaitsInProgress has been called since the deadline was made.
  bool cancelled() const;
  bool passed() const { return cancelled() || Clock::now() >= at_; }
  // What is left of it, at most `limitMs`; 0 once it has passed.
  int LeftMs(int limitMs) const;
  // The error of a wait it has ended: ERROR_INTERNET_OPERATION_CANCELLED or
  // ERROR_INTERNET_TIMEOUT.
  DWORD Error() const;

 private:
  Clock::time_point at_ = Clock::time_point::max();
  uint64_t generation_;  // of CancelWaitsInProgress when it was made
};

}  // namespace tessory::ftp
