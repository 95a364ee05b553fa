#include "fs/nas/read_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "fs/nas/connection_pool.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/constants.h"

namespace tessory {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept below the latest read, for the kernel's read-ahead requests
// that arrive after the one above them.
constexpr int64_t kKeepBehind = kReadAheadSize;
// A read this far past the transfer's position reads on to it rather than
// starting another transfer.
constexpr int64_t kSkipAhead = kReadAheadSize;
// A transfer starts at a multiple of this below the read that starts it:
// the kernel asks for the first ranges of a file (or after a seek) with
// several requests at once, and whichever comes first must not start a
// transfer above the others.
constexpr int64_t kStartAlign = 524288;
// At most this many streams; the least recently used one idle gives way.
constexpr size_t kMaxStreams = 8;
// A stream not read for this long is ended at the next chance.
constexpr std::chrono::milliseconds kStreamIdle{2000};

// A retrieve cut short is aborted by the client so that its connection stays
// in step (or is closed when the server's replies do not come in step): it
// may serve the next call. Whether it is still usable is checked when it
// comes back to the pool.
constexpr bool kReusableAfterEarlyEnd = true;

struct Stream {
  // Guards every member below but `busy` and `lastUse`. Taken with no other
  // lock held; the stream's FTP calls run under it (the pool's lock may be
  // taken inside it).
  std::mutex mutex;
  PooledConnection connection;
  InternetHandle file;
  bool open = false;  // a transfer runs on `connection`
  int64_t windowStart = 0;
  int64_t transferStart = 0;    // where the transfer began
  std::vector<uint8_t> window;  // the bytes [windowStart, windowEnd())
  uint64_t changes = 0;         // ReadChunks().Changes() when it started
  RemoteFacts facts;            // the NAS copy as listed when it started
  bool retired = false;         // no longer in the registry

  // Set while a read holds `mutex`; read by sweeps without it.
  std::atomic<bool> busy{false};
  std::atomic<int64_t> lastUse{0};  // Clock ticks

  int64_t windowEnd() const {
    return windowStart + static_cast<int64_t>(window.size());
  }
};

struct Registry {
  // Guards `streams`. Held only briefly, never over an FTP call or a
  // blocking wait for a stream's lock (only its try_lock).
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<Stream>> streams;
};

Registry& Streams() {
  static Registry* registry = new Registry;
  return *registry;
}

int64_t Now() { return Clock::now().time_since_epoch().count(); }

// Ends the transfer, if one runs. Needs the stream's lock.
void EndTransfer(Stream* stream, bool reachedEnd) {
  if (!stream->open) return;
  stream->open = false;
  const bool closed = stream->file.Close();
  if (closed && (reachedEnd || kReusableAfterEarlyEnd)) {
    stream->connection.Return();
  } else {
    stream->connection.Close();
  }
}

void Retire(Stream* stream) {
  EndTransfer(stream, false);
  stream->window.clear();
  stream->window.shrink_to_fit();
  stream->retired = true;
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

// The stream of `path`, made when there is none. Another stream may have to
// give way; it is handed back in *evicted (locked) to be retired outside the
// registry's lock.
std::shared_ptr<Stream> StreamOf(const std::u16string& path,
                                 std::shared_ptr<Stream>* evicted,
                                 std::unique_lock<std::mutex>* evictedLock) {
  Registry& registry = Streams();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.streams.find(path);
  if (it != registry.streams.end()) return it->second;
  if (registry.streams.size() >= kMaxStreams) {
    auto oldest = registry.streams.end();
    for (auto i = registry.streams.begin(); i != registry.streams.end(); ++i) {
      if (i->second->busy) continue;
      if (oldest == registry.streams.end() ||
          i->second->lastUse < oldest->second->lastUse) {
        oldest = i;
      }
    }
    if (oldest != registry.streams.end()) {
      std::unique_lock<std::mutex> victim(oldest->second->mutex,
                                          std::try_to_lock);
      if (victim.owns_lock()) {
        *evicted = oldest->second;
        *evictedLock = std::move(victim);
        registry.streams.erase(oldest);
      }
    }
  }
  auto stream = std::make_shared<Stream>();
  stream->lastUse = Now();
  registry.streams.emplace(path, stream);
  return stream;
}

// Whether [offset, ...) can be served by the stream as it stands.
bool Serves(const Stream& stream, int64_t offset, uint64_t changes,
            const RemoteFacts& facts) {
  if (stream.changes != changes || !(stream.facts == facts)) return false;
  if (!stream.open && stream.window.empty()) return false;
  if (offset < stream.windowStart) return false;
  const int64_t reach = stream.windowEnd() + (stream.open ? kSkipAhead : 0);
  return offset <= reach;
}

}  // namespace

bool ReadStreamed(const std::u16string& path, const RemoteFacts& facts,
                  int64_t offset, uint32_t count, void* out,
                  uint32_t* delivered) {
  const int64_t remoteSize = facts.size;
  EndIdleReadStreams(kStreamIdle);
  std::shared_ptr<Stream> stream;
  std::unique_lock<std::mutex> lock;
  for (;;) {
    std::shared_ptr<Stream> evicted;
    std::unique_lock<std::mutex> evictedLock;
    stream = StreamOf(path, &evicted, &evictedLock);
    if (evicted) Retire(evicted.get());
    evictedLock = std::unique_lock<std::mutex>();
    lock = std::unique_lock<std::mutex>(stream->mutex);
    if (!stream->retired) break;
    lock.unlock();  // a sweep ended it meanwhile: take the next one
  }
  stream->busy = true;
  struct Idle {
    Stream* stream;
    ~Idle() {
      stream->lastUse = Now();
      stream->busy = false;
    }
  } idle{stream.get()};

  const uint64_t changes = ReadChunks().Changes();
  const int64_t need = std::min<int64_t>(offset + count, remoteSize);
  // A transfer kept from before may have been dropped by the server while
  // it waited: it is then started afresh, once.
  for (int attempt = 0;; ++attempt) {
    const bool fresh = attempt > 0 || !Serves(*stream, offset, changes, facts);
    if (fresh) {
      EndTransfer(stream.get(), false);
      stream->window.clear();
      stream->windowStart = offset - offset % kStartAlign;
      stream->transferStart = stream->windowStart;
      stream->changes = changes;
      stream->facts = facts;
      if (!OpenRemoteFile(path, GENERIC_READ, RestCommand(stream->windowStart),
                          &stream->connection, &stream->file)) {
        return false;
      }
      stream->open = true;
    }
    if (stream->windowEnd() >= need || !stream->open) break;
    TrimBelow(stream.get(), offset - kKeepBehind);
    // Run ahead of the reader; at the listed end, one read more sees the
    // transfer's end, so its connection can serve the next call.
    // As far ahead as the transfer has come, up to kReadAheadSize: a read
    // after a seek may be the only one, a long forward read gets the whole
    // window.
    const int64_t runAhead =
        std::clamp<int64_t>(need - stream->transferStart,
                            2 * int64_t{kTransferBlockSize}, kReadAheadSize);
    const int64_t ahead = std::min<int64_t>(need + runAhead, remoteSize);
    const bool ok =
        ReadOn(stream.get(), ahead) && (stream->windowEnd() < remoteSize ||
                                        ReadOn(stream.get(), remoteSize + 1));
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

void EndReadStream(const std::u16string& path) {
  std::shared_ptr<Stream> stream;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.streams.find(path);
    if (it == registry.streams.end()) return;
    stream = it->second;
    registry.streams.erase(it);
  }
  std::lock_guard<std::mutex> lock(stream->mutex);
  Retire(stream.get());
}

int EndIdleReadStreams(std::chrono::milliseconds idleFor) {
  std::vector<std::pair<std::shared_ptr<Stream>, std::unique_lock<std::mutex>>>
      ending;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const int64_t before =
        Now() - std::chrono::duration_cast<Clock::duration>(idleFor).count();
    for (auto it = registry.streams.begin(); it != registry.streams.end();) {
      Stream& stream = *it->second;
      if (stream.busy || stream.lastUse > before) {
        ++it;
        continue;
      }
      std::unique_lock<std::mutex> held(stream.mutex, std::try_to_lock);
      if (!held.owns_lock()) {
        ++it;
        continue;
      }
      ending.emplace_back(it->second, std::move(held));
      it = registry.streams.erase(it);
    }
  }
  for (auto& [stream, held] : ending) Retire(stream.get());
  return static_cast<int>(ending.size());
}

void EndAllReadStreams() {
  std::map<std::u16string, std::shared_ptr<Stream>> all;
  {
    Registry& registry = Streams();
    std::lock_guard<std::mutex> lock(registry.mutex);
    all.swap(registry.streams);
  }
  for (auto& [path, stream] : all) {
    std::lock_guard<std::mutex> lock(stream->mutex);
    Retire(stream.get());
  }
}

int ReadStreamCount() {
  Registry& registry = Streams();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return static_cast<int>(registry.streams.size());
}

}  // namespace tessory
