// The logged-in FTP connections of the mounted drive, kept between remote
// calls so that a call costs round trips, not a login.
//
// A call takes a connection (an idle one, or a new login through the remote
// call guard, bounded as every login is) and ends by either returning it —
// only after work that ended cleanly, leaving the connection ready for the
// next command — or closing it. Anything that failed, was cut short or left
// the connection in doubt closes it: a connection is never handed on in an
// unknown state. The pool holds at most the session's ftpConnectionLimit
// connections (idle and in use together); a call that finds none free waits
// for one. A server that refuses a login while some of ours are in use is
// taken to have reached its own limit: calls then wait for ours instead of
// failing, and no further login is tried beyond that number for a while.
//
// With the session's reuseFtpConnections off, every take logs in anew and
// every return closes, without a bound: one login per remote operation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/wininet/wininet.h"

namespace tessory {

class ConnectionPool;

// One connection taken from the pool. Move-only; the destructor closes it
// unless Return() was called. Used by one thread at a time.
class PooledConnection final {
 public:
  PooledConnection() = default;
  ~PooledConnection() { Close(); }
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // The work on it ended cleanly and nothing is open on it: it goes back to
  // the pool for the next call (or is closed when reuse is off, the pool
  // was emptied meanwhile, or the server ended the session).
  void Return();
  // Closes it now: it failed, was interrupted or is in doubt.
  void Close();
  // Gives the handle to whoever will close it (a guard worker whose call
  // outlived its caller); its place in the pool is freed now.
  HINTERNET Release();

 private:
  friend class ConnectionPool;
  PooledConnection(ConnectionPool* pool, HINTERNET handle, uint64_t generation)
      : pool_(pool), handle_(handle), generation_(generation) {}
  void Finish(bool keep);

  ConnectionPool* pool_ = nullptr;  // null when reuse was off at the take
  HINTERNET handle_ = nullptr;
  uint64_t generation_ = 0;
};

// How long a take waits for a connection when all are in use.
enum class PoolWait {
  // Until one is free (at most kPoolWaitMs); a call that finds none then
  // fails as a failed login does.
  kUntilFree,
  // For callers that may hold tableLock, which the holders of connections
  // may be waiting for: after kGuardTimeoutMs the call logs in beyond the
  // bound rather than wait longer.
  kBriefly,
};

class ConnectionPool final {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a take waits for a free connection.
  static constexpr uint32_t kPoolWaitMs = 30000;
  // An idle connection older than this is asked NOOP before it is used:
  // a link may have been dropped without the server's end being seen.
  static constexpr uint32_t kAliveCheckAfterMs = 15000;
  // After a refused login, how long the number of connections in use then
  // stays the limit.
  static constexpr uint32_t kRefusalMemoryMs = 30000;
  // A take that waits ends the read streams idle this long (their
  // transfers hold connections), and looks again this often.
  static constexpr std::chrono::milliseconds kStreamGiveWay{200};

  // A connection: an idle one that is still ready, else a new guarded login
  // (`logins` attempts, each bounded by the guard). Empty when every login
  // failed and none of ours came back, or the wait ran out.
  PooledConnection Take(int logins, PoolWait wait = PoolWait::kUntilFree);

  // A connection logged in elsewhere for this session (the connect's login
  // check) joins the pool as an idle one, so that the first call costs no
  // login. Closed instead when reuse is off, it is not ready for a command,
  // or the pool is full.
  void Adopt(HINTERNET handle);

  // Ends the read streams and closes every idle connection; those in use
  // are closed when they come back. For unmount and disconnect.
  void Empty();

  // Connections logged in and not yet closed (idle and in use), and idle.
  uint32_t LiveCount();
  uint32_t IdleCount();

 private:
  friend class PooledConnection;
  struct Idle {
    HINTERNET handle;
    Clock::time_point since;
  };

  // A connection that was taken comes back; `keep` when it may be reused.
  void Give(HINTERNET handle, uint64_t generation, bool keep);
  // Takes the idle connections past the session's idle time-out out of the
  // pool; the caller closes them outside the lock, then frees their places.
  // Needs mutex_.
  void TakeExpiredLocked(Clock::time_point now, std::vector<HINTERNET>* out);
  uint32_t LimitLocked(Clock::time_point now) const;

  // Guards every member below. A leaf lock: nothing else is taken while it
  // is held, and no FTP call is made under it.
  std::mutex mutex_;
  std::condition_variable changed_;  // a connection came back or closed
  std::vector<Idle> idle_;           // most recently returned last
  uint32_t live_ = 0;                // idle + in use, of every generation
  uint64_t generation_ = 0;          // moves on at each Empty()
  uint32_t refusedCeiling_ = 0;      // 0: no refusal remembered
  Clock::time_point refusedAt_;
};

// The drive's pool.
ConnectionPool& Connections();

}  // namespace tessory
