#include "fs/nas/connection_pool.h"

#include <algorithm>
#include <utility>

#include "fs/nas/read_stream.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/constants.h"
#include "fs/session/mount_session.h"

namespace tessory {
namespace {

void CloseAll(const std::vector<HINTERNET>& handles) {
  for (HINTERNET handle : handles) InternetCloseHandle(handle);
}

// An idle connection may carry the next call: the server has not ended the
// session (seen without a round trip), and one that idled long enough for a
// link to have dropped it silently answers NOOP.
bool StillAlive(HINTERNET handle, ConnectionPool::Clock::duration idled) {
  if (!FtpConnectionReady(handle)) return false;
  if (idled < std::chrono::milliseconds(ConnectionPool::kAliveCheckAfterMs)) {
    return true;
  }
  return FtpCommandW(handle, FALSE, FTP_TRANSFER_TYPE_BINARY, u"NOOP", 0,
                     nullptr) != FALSE;
}

}  // namespace

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      generation_(other.generation_) {}

PooledConnection& PooledConnection::operator=(
    PooledConnection&& other) noexcept {
  if (this != &other) {
    Close();
    pool_ = std::exchange(other.pool_, nullptr);
    handle_ = std::exchange(other.handle_, nullptr);
    generation_ = other.generation_;
  }
  return *this;
}

void PooledConnection::Return() { Finish(true); }
void PooledConnection::Close() { Finish(false); }

void PooledConnection::Finish(bool keep) {
  HINTERNET handle = std::exchange(handle_, nullptr);
  ConnectionPool* pool = std::exchange(pool_, nullptr);
  if (handle == nullptr) return;
  if (pool == nullptr) {
    InternetCloseHandle(handle);
    return;
  }
  pool->Give(handle, generation_, keep);
}

HINTERNET PooledConnection::Release() {
  HINTERNET handle = std::exchange(handle_, nullptr);
  if (ConnectionPool* pool = std::exchange(pool_, nullptr)) {
    pool->Give(nullptr, generation_, false);
  }
  return handle;
}

PooledConnection ConnectionPool::Take(int logins, PoolWait wait) {
  const MountSession& session = Session();
  if (!session.reuseFtpConnections) {
    for (int i = 0; i < logins; ++i) {
      InternetHandle login = GuardedLogin();
      if (login) return PooledConnection(nullptr, login.release(), 0);
    }
    return PooledConnection();
  }
  const Clock::time_point start = Clock::now();
  const auto waitLimit = std::chrono::milliseconds(
      wait == PoolWait::kBriefly ? kGuardTimeoutMs : kPoolWaitMs);
  int loginsLeft = logins;
  bool overflowTried = false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::vector<HINTERNET> expired;
    TakeExpiredLocked(now, &expired);
    if (!expired.empty()) {
      lock.unlock();
      CloseAll(expired);
      lock.lock();
      live_ -= static_cast<uint32_t>(expired.size());
      changed_.notify_all();
      continue;
    }
    if (!idle_.empty()) {
      Idle idle = idle_.back();
      idle_.pop_back();
      const uint64_t generation = generation_;
      lock.unlock();
      if (StillAlive(idle.handle, now - idle.since)) {
        return PooledConnection(this, idle.handle, generation);
      }
      InternetCloseHandle(idle.handle);
      lock.lock();
      --live_;
      changed_.notify_all();
      continue;
    }
    const bool overdue = now - start >= waitLimit;
    const bool overflow = overdue && wait == PoolWait::kBriefly &&
                          !overflowTried && live_ >= LimitLocked(now);
    if (loginsLeft > 0 && (live_ < LimitLocked(now) || overflow)) {
      overflowTried = overflowTried || overflow;
      ++live_;
      --loginsLeft;
      const uint64_t generation = generation_;
      lock.unlock();
      bool refused = false;
      InternetHandle login = GuardedLogin(&refused);
      lock.lock();
      if (login) {
        return PooledConnection(this, login.release(), generation);
      }
      --live_;
      changed_.notify_all();
      // What idles now is likely as dead as the login; those in use are
      // closed by their callers when their work fails.
      std::vector<HINTERNET> stale;
      for (const Idle& i : idle_) stale.push_back(i.handle);
      idle_.clear();
      // Ours in use: live minus what idled (about to be closed).
      const uint32_t inUse = live_ - static_cast<uint32_t>(stale.size());
      const bool waitForOurs = refused && inUse > 0;
      if (waitForOurs) {
        // Some of ours still work: the server may allow no more than that.
        // Wait for one of them rather than fail, and try no more logins
        // beyond that number for a while.
        refusedCeiling_ = inUse;
        refusedAt_ = now;
        loginsLeft = std::max(loginsLeft, 1);
      }
      if (!stale.empty()) {
        lock.unlock();
        CloseAll(stale);
        lock.lock();
        live_ -= static_cast<uint32_t>(stale.size());
        changed_.notify_all();
      }
      if ((!waitForOurs && loginsLeft == 0) ||
          Clock::now() - start >= waitLimit) {
        return PooledConnection();
      }
      continue;
    }
    if (overdue || (loginsLeft == 0 && live_ == 0)) return PooledConnection();
    // Read streams left idle hold connections: they give way first.
    lock.unlock();
    const int ended = EndIdleReadStreams(kStreamGiveWay);
    lock.lock();
    if (ended > 0) continue;
    changed_.wait_until(
        lock, std::min(start + waitLimit, Clock::now() + kStreamGiveWay));
  }
}

void ConnectionPool::Give(HINTERNET handle, uint64_t generation, bool keep) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (handle != nullptr && keep && generation == generation_ &&
      Session().reuseFtpConnections) {
    lock.unlock();
    // Whatever the caller did, the connection goes back only when it can
    // take the next command at once.
    const bool ready = FtpConnectionReady(handle) != FALSE;
    lock.lock();
    if (ready && generation == generation_) {
      idle_.push_back(Idle{handle, Clock::now()});
      changed_.notify_all();
      return;
    }
  }
  // Closed before its place is freed, so that the server never sees more
  // sessions of ours than the bound.
  lock.unlock();
  if (handle != nullptr) InternetCloseHandle(handle);
  lock.lock();
  --live_;
  changed_.notify_all();
}

void ConnectionPool::Adopt(HINTERNET handle) {
  if (handle == nullptr) return;
  if (Session().reuseFtpConnections && FtpConnectionReady(handle)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_ < LimitLocked(Clock::now())) {
      ++live_;
      idle_.push_back(Idle{handle, Clock::now()});
      changed_.notify_all();
      return;
    }
  }
  InternetCloseHandle(handle);
}

void ConnectionPool::TakeExpiredLocked(Clock::time_point now,
                                       std::vector<HINTERNET>* out) {
  const auto timeout = std::chrono::milliseconds(Session().ftpIdleTimeoutMs);
  auto kept = idle_.begin();
  for (const Idle& idle : idle_) {
    if (now - idle.since >= timeout) {
      out->push_back(idle.handle);
    } else {
      *kept++ = idle;
    }
  }
  idle_.erase(kept, idle_.end());
}

uint32_t ConnectionPool::LimitLocked(Clock::time_point now) const {
  const uint32_t limit = std::max<uint32_t>(1, Session().ftpConnectionLimit);
  if (refusedCeiling_ == 0 ||
      now - refusedAt_ >= std::chrono::milliseconds(kRefusalMemoryMs)) {
    return limit;
  }
  return std::min(limit, refusedCeiling_);
}

void ConnectionPool::Empty() {
  // Their transfers hold connections, and their bytes belong to this drive.
  EndAllReadStreams();
  std::vector<HINTERNET> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Idle& i : idle_) idle.push_back(i.handle);
    idle_.clear();
    ++generation_;
    refusedCeiling_ = 0;
  }
  CloseAll(idle);
  std::lock_guard<std::mutex> lock(mutex_);
  live_ -= static_cast<uint32_t>(idle.size());
  changed_.notify_all();
}

uint32_t ConnectionPool::LiveCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

uint32_t ConnectionPool::IdleCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(idle_.size());
}

ConnectionPool& Connections() {
  static ConnectionPool pool;
  return pool;
}

}  // namespace tessory
