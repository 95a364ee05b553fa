#include "fs/nas/read_fill.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "fs/nas/connection_pool.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/nas/transfer_end.h"
#include "fs/session/constants.h"
#include "fs/session/mount_session.h"

namespace tessory {
namespace {

// Bytes already kept that a fill reads through rather than end its transfer
// and start one at the next gap (a start costs round trips).
constexpr int64_t kReadThrough = int64_t{1} << 20;
// How long a fill that gave way waits before it looks again: doubled at
// each time it gave way in a row, up to the longest, so that a fill among
// reads that keep the pool busy does not take a connection at every gap
// between them only to give it up again.
constexpr std::chrono::milliseconds kGiveWayPause{50};
constexpr std::chrono::milliseconds kLongestPause{1600};
// Files noted at most; past it the notes start afresh.
constexpr size_t kMaxNoted = 1024;
// Files waiting for a fill at most; past it the oldest waits no longer.
constexpr size_t kMaxWaiting = 16;

struct Job {
  std::u16string path;
  RemoteFacts facts;
};

struct Note {
  RemoteFacts facts;
  int seeks = 0;
  bool queued = false;  // queued, filling or filled for these facts
};

struct Fills {
  // Guards every member below. A leaf: no FTP call, no wait for a
  // connection and no other lock is taken under it.
  std::mutex mutex;
  std::condition_variable changed;  // a job came, or the worker left one
  std::map<std::u16string, Note> noted;
  std::deque<Job> waiting;
  bool workerStarted = false;
  bool inJob = false;
  int ended = 0;
};

Fills& State() {
  static Fills* fills = new Fills;
  return *fills;
}

// Moves on at every stop: a fill of an older one ends at its next step.
std::atomic<uint64_t> generation{0};
std::atomic<int> programReads{0};
std::atomic<bool> filling{false};
std::atomic<int64_t> startCostFloor{kFillStartCost.count()};

bool Stopped(uint64_t started) { return generation.load() != started; }

// The program's reads come first: while one runs and the pool has no
// connection to spare, the fill holds none.
bool MustGiveWay() {
  if (programReads.load() == 0 || !Session().reuseFtpConnections) return false;
  ConnectionPool& pool = Connections();
  return pool.IdleCount() == 0 &&
         pool.LiveCount() >=
             std::max<uint32_t>(1, Session().ftpConnectionLimit);
}

// A fill transfer starts only while the program's reads leave connections
// over: one for the fill and one for a transfer being ended.
bool MayStart() {
  if (!Session().reuseFtpConnections) return true;
  const int limit = static_cast<int>(Session().ftpConnectionLimit);
  return programReads.load() <= limit - 2 && !MustGiveWay();
}

std::u16string RestCommand(int64_t restart) {
  std::string text = "REST " + std::to_string(restart);
  return std::u16string(text.begin(), text.end());
}

enum class Step { kAgain, kGaveWay, kFailed };

// One transfer from `begin`, kept block by block, on until the file is whole
// or the fill has to stop or start again elsewhere.
Step FillFrom(const Job& job, uint64_t started, int64_t begin, int64_t end,
              uint64_t changes, std::vector<uint8_t>* block) {
  PooledConnection connection;
  InternetHandle file;
  if (!OpenRemoteFile(job.path, GENERIC_READ, RestCommand(begin), &connection,
                      &file)) {
    return Step::kFailed;
  }
  int64_t position = begin;
  Step step = Step::kAgain;
  for (;;) {
    if (MustGiveWay()) {
      step = Step::kGaveWay;
      break;
    }
    if (Stopped(started) || ReadDisk().Changes() != changes) break;
    DWORD got = 0;
    if (!InternetReadFile(file.get(), block->data(),
                          static_cast<DWORD>(block->size()), &got)) {
      file.Close();
      connection.Close();
      return Step::kFailed;
    }
    if (got == 0) {
      if (file.Close()) {
        connection.Return();
      } else {
        connection.Close();
      }
      // Short of the listed size: the copy changed; the listing will tell.
      return position >= job.facts.size ? Step::kAgain : Step::kFailed;
    }
    if (!ReadDisk().Fill(job.path, job.facts, position, block->data(), got,
                         changes)) {
      // Another change of the drive sends the fill round again; anything
      // else (its ranges gone, the budget, the disk) ends it.
      if (ReadDisk().Changes() == changes) step = Step::kFailed;
      break;
    }
    position += got;
    if (position >= end && position < job.facts.size) {
      int64_t nextBegin = 0;
      int64_t nextEnd = 0;
      if (!ReadDisk().FirstGap(job.path, job.facts, position, &nextBegin,
                               &nextEnd)) {
        // Nothing further up is missing: what is left below comes next.
        break;
      }
      if (nextBegin - position > kReadThrough) break;
      end = nextEnd;
    }
  }
  EndTransferInBackground(std::move(connection), std::move(file));
  return step;
}

// Fills the file until it is whole; false when it had to stop before.
bool FillFile(const Job& job, uint64_t started) {
  std::vector<uint8_t> block(kTransferBlockSize);
  std::chrono::milliseconds pause = kGiveWayPause;
  for (;;) {
    if (Stopped(started)) return false;
    if (!MayStart()) {
      std::this_thread::sleep_for(pause);
      continue;
    }
    const uint64_t changes = ReadDisk().Changes();
    int64_t begin = 0;
    int64_t end = 0;
    // Whole, or its ranges are gone (changed through the drive or on the
    // NAS): nothing more to do either way.
    if (!ReadDisk().FirstGap(job.path, job.facts, 0, &begin, &end)) return true;
    const Step step = FillFrom(job, started, begin, end, changes, &block);
    if (step == Step::kFailed) return false;
    if (step == Step::kGaveWay) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, kLongestPause);
    } else {
      pause = kGiveWayPause;
    }
  }
}

void Worker() {
  Fills& fills = State();
  std::unique_lock<std::mutex> lock(fills.mutex);
  for (;;) {
    fills.changed.wait(lock, [&] { return !fills.waiting.empty(); });
    const Job job = fills.waiting.front();
    fills.waiting.pop_front();
    const uint64_t started = generation.load();
    fills.inJob = true;
    filling = true;
    lock.unlock();
    FillFile(job, started);
    lock.lock();
    filling = false;
    fills.inJob = false;
    ++fills.ended;
    fills.changed.notify_all();
  }
}

}  // namespace

void NoteReadTransfer(const std::u16string& path, const RemoteFacts& facts,
                      int64_t offset, std::chrono::milliseconds startCost) {
  if (offset <= 0 || facts.size <= 0) return;
  if (startCost < std::chrono::milliseconds(startCostFloor.load())) return;
  const uint64_t capacity = ReadDisk().Capacity();
  if (static_cast<uint64_t>(facts.size) > capacity) return;
  Fills& fills = State();
  std::lock_guard<std::mutex> lock(fills.mutex);
  if (fills.noted.size() >= kMaxNoted) fills.noted.clear();
  Note& note = fills.noted[path];
  if (!(note.facts == facts)) note = Note{facts, 0, false};
  if (note.queued || ++note.seeks < kFillAfterSeeks) return;
  note.queued = true;
  if (fills.waiting.size() >= kMaxWaiting) fills.waiting.pop_front();
  fills.waiting.push_back(Job{path, facts});
  if (!fills.workerStarted) {
    fills.workerStarted = true;
    std::thread(Worker).detach();
  }
  fills.changed.notify_all();
}

void SetFillStartCostForTesting(std::chrono::milliseconds cost) {
  startCostFloor = cost.count();
}

void ProgramReadStarts() { ++programReads; }
void ProgramReadEnds() { --programReads; }

bool ReadFillRunning() { return filling.load(); }

void StopReadFills() {
  Fills& fills = State();
  std::unique_lock<std::mutex> lock(fills.mutex);
  ++generation;
  fills.waiting.clear();
  fills.noted.clear();
  fills.ended = 0;
  fills.changed.wait(lock, [&] { return !fills.inJob; });
  fills.ended = 0;
}

int ReadFillsDone() {
  Fills& fills = State();
  std::lock_guard<std::mutex> lock(fills.mutex);
  return fills.ended;
}

}  // namespace tessory
