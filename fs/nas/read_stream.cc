#include "fs/nas/read_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/nas/connection_pool.h"
#include "fs/nas/read_fill.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/nas/transfer_end.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/constants.h"
#include "fs/session/mount_session.h"

namespace tessory {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept below the latest read, for the kernel's read-ahead requests
// that arrive after the one above them.
constexpr int64_t kKeepBehind = kReadAheadSize;
// A read this far past the transfer's position reads on to it rather than
// starting another transfer.
constexpr int64_t kSkipAhead = kReadAheadSize;
// At most this many streams, whatever the connection limit.
constexpr size_t kMaxStreams = 8;
// A stream not read for this long is ended at the next chance.
constexpr std::chrono::milliseconds kStreamIdle{2000};

// What a stream serves, as its latest read left it: how reads choose a
// stream without waiting for one in use.
struct Claim {
  std::u16string path;
  RemoteFacts facts;
  uint64_t changes = 0;
  int64_t from = 0;   // the window's start
  int64_t have = 0;   // the window's end
  int64_t reach = 0;  // the furthest offset served without a new transfer
};

struct Stream {
  // Guards every member up to `retired`. Taken with no other stream's lock
  // held; the stream's FTP calls run under it (the pool's lock may be taken
  // inside it).
  std::mutex mutex;
  PooledConnection connection;
  InternetHandle file;
  bool open = false;  // a transfer runs on `connection`
  int64_t windowStart = 0;
  int64_t transferStart = 0;    // where the transfer began
  std::vector<uint8_t> window;  // the bytes [windowStart, windowEnd())
  uint64_t changes = 0;         // ReadChunks().Changes() when it started
  RemoteFacts facts;            // the NAS copy as listed when it started
  bool retired = false;         // ended, and no longer in the registry

  // Guarded by the registry's lock.
  Claim claim;
  int users = 0;  // reads that hold or wait for `mutex`
  Clock::time_point lastUse;

  int64_t windowEnd() const {
    return windowStart + static_cast<int64_t>(window.size());
  }
};

using StreamList = std::vector<std::shared_ptr<Stream>>;

struct Registry {
  // Guards `streams` and the streams' claims, users and last use. Held only
  // briefly, never over an FTP call or a wait for a stream's lock.
  std::mutex mutex;
  StreamList streams;
};

Registry& Streams() {
  static Registry* registry = new Registry;
  return *registry;
}

// Streams kept at most: enough below the connection limit that a read which
// needs a new transfer finds a connection free while the transfers given
// up are still being ended (and a fill of the read cache holds one).
size_t StreamLimit() {
  const uint32_t reserved = ReadFillRunning() ? 3 : 2;
  const uint32_t connections = Session().ftpConnectionLimit;
  const size_t spare = connections > reserved ? connections - reserved : 1;
  return std::min(kMaxStreams, spare);
}

// Ends the transfer, if one runs: at its end at once, cut short off the
// reader's path. Needs the stream's lock.
void EndTransfer(Stream* stream, bool reachedEnd) {
  if (!stream->open) return;
  stream->open = false;
  if (!reachedEnd) {
    EndTransferInBackground(std::move(stream->connection),
                            std::move(stream->file));
    return;
  }
  if (stream->file.Close()) {
    stream->connection.Return();
  } else {
    stream->connection.Close();
  }
}

// Needs the stream's lock.
void Retire(Stream* stream) {
  EndTransfer(stream, false);
  stream->window.clear();
  stream->window.shrink_to_fit();
  stream->retired = true;
}

// Retires streams already taken out of the registry.
void RetireAll(const StreamList& streams) {
  for (const std::shared_ptr<Stream>& stream : streams) {
    std::lock_guard<std::mutex> lock(stream->mutex);
    Retire(stream.get());
  }
}

std::u16string RestCommand(int64_t restart) {
  std::string text = "REST " + std::to_string(restart);
  return std::u16string(text.begin(), text.end());
}

// Drops bytes below `keepFrom` from the window.
void TrimBelow(Stream* stream, int64_t keepFrom) {
  if (keepFrom <= stream->windowStart) return;
  const auto drop = static_cast<size_t>(
      std::min<int64_t>(keepFrom - stream->windowStart,
                        static_cast<int64_t>(stream->window.size())));
  stream->window.erase(stream->window.begin(), stream->window.begin() + drop);
  stream->windowStart += static_cast<int64_t>(drop);
}

// Reads on until the window reaches `target` or the transfer ends. False
// when a read of the transfer failed (the transfer is then ended).
bool ReadOn(Stream* stream, int64_t target) {
  while (stream->open && stream->windowEnd() < target) {
    const size_t have = stream->window.size();
    stream->window.resize(have + kTransferBlockSize);
    DWORD got = 0;
    const BOOL ok =
        InternetReadFile(stream->file.get(), stream->window.data() + have,
                         kTransferBlockSize, &got);
    stream->window.resize(have + (ok ? got : 0));
    if (!ok) {
      EndTransfer(stream, false);
      return false;
    }
    if (got == 0) EndTransfer(stream, true);
  }
  return true;
}

// Whether [offset, ...) can be served by the stream as it stands. Needs the
// stream's lock.
bool Serves(const Stream& stream, int64_t offset, uint64_t changes,
            const RemoteFacts& facts) {
  if (stream.changes != changes || !(stream.facts == facts)) return false;
  if (!stream.open && stream.window.empty()) return false;
  if (offset < stream.windowStart) return false;
  const int64_t reach = stream.windowEnd() + (stream.open ? kSkipAhead : 0);
  return offset <= reach;
}

// Publishes what the stream serves now. Needs the stream's lock.
void PublishClaim(Stream* stream) {
  const bool serves = stream->open || !stream->window.empty();
  Claim claim;
  claim.facts = stream->facts;
  claim.changes = stream->changes;
  claim.from = stream->windowStart;
  claim.have = stream->windowEnd();
  // A stream with nothing left claims nothing.
  claim.reach = serves ? claim.have + (stream->open ? kSkipAhead : 0) : -1;
  std::lock_guard<std::mutex> lock(Streams().mutex);
  claim.path = std::move(stream->claim.path);
  stream->claim = std::move(claim);
}

// Takes the least recently used streams nobody reads out of the registry
// until at most `limit` remain (those in use stay). Needs the registry's
// lock.
void TrimLocked(size_t limit, StreamList* out) {
  StreamList& streams = Streams().streams;
  while (streams.size() > limit) {
    auto oldest = streams.end();
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      if ((*it)->users > 0) continue;
      if (oldest == streams.end() || (*it)->lastUse < (*oldest)->lastUse) {
        oldest = it;
      }
    }
    if (oldest == streams.end()) return;
    out->push_back(*oldest);
    streams.erase(oldest);
  }
}

// The stream a read of [offset, need) of `path` goes to, counted as used:
// one that serves it (one that holds the range, nobody reading it first,
// else the one furthest along), else a new one claiming it. Streams
// that gave way are handed back in *giveWay, to be retired outside the
// registry's lock.
std::shared_ptr<Stream> Choose(const std::u16string& path,
                               const RemoteFacts& facts, uint64_t changes,
                               int64_t offset, int64_t need,
                               StreamList* giveWay) {
  Registry& registry = Streams();
  std::lock_guard<std::mutex> lock(registry.mutex);
  StreamList& streams = registry.streams;
  std::shared_ptr<Stream> best;
  auto better = [&](const Stream& a, const Stream& b) {
    const bool aHolds = a.claim.have >= need;
    const bool bHolds = b.claim.have >= need;
    if (aHolds != bHolds) return aHolds;
    if (aHolds && (a.users == 0) != (b.users == 0)) return a.users == 0;
    // The one furthest along, even in use: another reading on behind it
    // would fetch the same bytes again.
    return a.claim.have > b.claim.have;
  };
  for (auto it = streams.begin(); it != streams.end();) {
    Stream& stream = **it;
    if (stream.claim.path != path) {
      ++it;
      continue;
    }
    const bool current =
        stream.claim.facts == facts && stream.claim.changes == changes;
    if (!current && stream.users == 0) {
      // Bytes of a copy that changed: they serve nobody.
      giveWay->push_back(*it);
      it = streams.erase(it);
      continue;
    }
    if (current && stream.claim.from <= offset &&
        offset <= stream.claim.reach && (!best || better(stream, *best))) {
      best = *it;
    }
    ++it;
  }
  if (!best) {
    best = std::make_shared<Stream>();
    best->claim.path = path;
    best->claim.facts = facts;
    best->claim.changes = changes;
    // Reads of the next bytes that arrive while this one starts the
    // transfer wait for it rather than start one of their own.
    best->claim.from = offset;
    best->claim.have = offset;
    best->claim.reach = offset + kSkipAhead;
    best->lastUse = Clock::now();
    streams.push_back(best);
  }
  ++best->users;
  TrimLocked(StreamLimit(), giveWay);
  return best;
}

// The read is done with the stream.
void Leave(Stream* stream, StreamList* giveWay) {
  std::lock_guard<std::mutex> lock(Streams().mutex);
  --stream->users;
  stream->lastUse = Clock::now();
  TrimLocked(StreamLimit(), giveWay);
}

// The read on a stream chosen for it, under the stream's lock. *started:
// whether it started a transfer, which took *startCost to open.
bool ReadOnStream(Stream* stream, const std::u16string& path,
                  const RemoteFacts& facts, uint64_t changes, int64_t offset,
                  uint32_t count, void* out, uint32_t* delivered, bool* started,
                  std::chrono::milliseconds* startCost) {
  const int64_t remoteSize = facts.size;
  const int64_t need = std::min<int64_t>(offset + count, remoteSize);
  // A transfer kept from before may have been dropped by the server while
  // it waited: it is then started afresh, once.
  for (int attempt = 0;; ++attempt) {
    const bool fresh = attempt > 0 || !Serves(*stream, offset, changes, facts);
    if (fresh) {
      EndTransfer(stream, false);
      stream->window.clear();
      stream->windowStart = offset;
      stream->transferStart = offset;
      stream->changes = changes;
      stream->facts = facts;
      const Clock::time_point opening = Clock::now();
      if (!OpenRemoteFile(path, GENERIC_READ, RestCommand(offset),
                          &stream->connection, &stream->file)) {
        return false;
      }
      stream->open = true;
      *startCost = std::chrono::duration_cast<std::chrono::milliseconds>(
          Clock::now() - opening);
      *started = true;
    }
    if (stream->windowEnd() >= need || !stream->open) break;
    TrimBelow(stream, offset - kKeepBehind);
    // Run ahead of the reader; at the listed end, one read more sees the
    // transfer's end, so its connection can serve the next call.
    // As far ahead as the transfer has come, up to kReadAheadSize: a read
    // after a seek may be the only one (it waits for little more than its
    // own bytes, which the link's slow start brings first), a long forward
    // read gets the whole window.
    const int64_t runAhead =
        std::min<int64_t>(need - stream->transferStart, kReadAheadSize);
    const int64_t ahead = std::min<int64_t>(need + runAhead, remoteSize);
    const bool ok =
        ReadOn(stream, ahead) &&
        (stream->windowEnd() < remoteSize || ReadOn(stream, remoteSize + 1));
    if (ok || stream->windowEnd() >= need) break;
    if (fresh) {
      stream->window.clear();
      return false;
    }
  }
  const int64_t available = std::min<int64_t>(need, stream->windowEnd());
  const auto got =
      static_cast<uint32_t>(std::max<int64_t>(0, available - offset));
  if (got > 0) {
    std::memcpy(out, stream->window.data() + (offset - stream->windowStart),
                got);
  }
  *delivered = got;
  return true;
}

}  // namespace

bool ReadStreamed(const std::u16string& path, const RemoteFacts& facts,
                  int64_t offset, uint32_t count, void* out,
                  uint32_t* delivered) {
  EndIdleReadStreams(kStreamIdle);
  ProgramReadStarts();
  struct Ends {
    ~Ends() { ProgramReadEnds(); }
  } ends;
  const uint64_t changes = ReadChunks().Changes();
  const int64_t need = std::min<int64_t>(offset + count, facts.size);
  for (;;) {
    StreamList giveWay;
    std::shared_ptr<Stream> stream =
        Choose(path, facts, changes, offset, need, &giveWay);
    RetireAll(giveWay);
    giveWay.clear();
    std::unique_lock<std::mutex> lock(stream->mutex);
    if (stream->retired) {
      // Ended meanwhile (the file's last handle closed, the drive ends):
      // take another.
      lock.unlock();
      Leave(stream.get(), &giveWay);
      RetireAll(giveWay);
      continue;
    }
    bool started = false;
    std::chrono::milliseconds startCost{0};
    const bool ok = ReadOnStream(stream.get(), path, facts, changes, offset,
                                 count, out, delivered, &started, &startCost);
    PublishClaim(stream.get());
    lock.unlock();
    Leave(stream.get(), &giveWay);
    RetireAll(giveWay);
    // Outside the stream's lock: the fill's note asks the read cache on disk.
    if (started) NoteReadTransfer(path, facts, offset, startCost);
    return ok;
  }
}

void EndReadStream(const std::u16string& path) {
  StreamList ending;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    StreamList& streams = registry.streams;
    for (auto it = streams.begin(); it != streams.end();) {
      if ((*it)->claim.path == path) {
        ending.push_back(*it);
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
  }
  RetireAll(ending);
}

int EndIdleReadStreams(std::chrono::milliseconds idleFor) {
  StreamList ending;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const Clock::time_point before = Clock::now() - idleFor;
    StreamList& streams = registry.streams;
    for (auto it = streams.begin(); it != streams.end();) {
      if ((*it)->users > 0 || (*it)->lastUse > before) {
        ++it;
        continue;
      }
      ending.push_back(*it);
      it = streams.erase(it);
    }
  }
  RetireAll(ending);
  return static_cast<int>(ending.size());
}

void EndAllReadStreams() {
  StreamList all;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    all.swap(registry.streams);
  }
  RetireAll(all);
  StopReadFills();
  AwaitTransferEnds();
}

int ReadStreamCount() {
  Registry& registry = Streams();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return static_cast<int>(registry.streams.size());
}

}  // namespace tessory
