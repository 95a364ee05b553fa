#include "fs/upload/background_queue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "fs/listing/directory_cache.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/messages.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/session/process_checks.h"
#include "fs/transfer/kept_modes.h"
#include "fs/transfer/made_empty.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/uploads.h"
#include "platform/win32/error.h"
#include "platform/win32/text.h"
#include "platform/wininet/wininet.h"

namespace tessory {
namespace {

// A failed upload is tried this many times, with a pause that doubles from
// kFirstPause up to kLongestPause between tries, before it is left kept.
constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kLongestPause{8000};
// As WholeFileUpload: the largest file stored straight to a name this drive
// made empty.
constexpr int64_t kStraightUploadMaxBytes = 256 * 1024;

struct Job {
  std::u16string path;
  uint64_t writerId = 0;  // the close's writer, whose ranges reads still see
  uint64_t bytes = 0;
  UploadRoad road = UploadRoad::kThroughTempName;
  std::unique_ptr<UploadTurn> turn;  // held until the upload has run
};

struct Queue {
  std::mutex mutex;  // guards every field below; a leaf lock
  std::condition_variable changed;
  std::deque<std::unique_ptr<Job>> queued;  // in the order of the closes
  std::vector<std::u16string> running;      // names being sent
  uint32_t files = 0;  // queued and running, and closes keeping theirs
  uint64_t bytes = 0;
  uint32_t done = 0;      // since the queue was last empty
  uint32_t leftKept = 0;  // uploads cut off or not run since the abandon
  bool abandoned = false;
  bool draining = false;  // the mount ends: one try per upload
  bool nasGone = false;   // draining, a try found the NAS not answering
  bool stopping = false;  // the workers end once nothing is queued
  std::vector<std::thread> workers;
};

Queue& TheQueue() {
  static Queue* queue = new Queue;  // used until the end of the process
  return *queue;
}

bool Matches(const std::u16string& name, const std::u16string& path,
             bool tree) {
  return name == path || (tree && IsWithin(name, path));
}

// Expects the queue's lock held.
bool Running(const Queue& queue, const std::u16string& path, bool tree) {
  return std::any_of(
      queue.running.begin(), queue.running.end(),
      [&](const std::u16string& name) { return Matches(name, path, tree); });
}

// Expects the queue's lock held: a job that a worker may take now (no
// upload of its name is running, so that one name never holds two workers).
std::deque<std::unique_ptr<Job>>::iterator NextFree(Queue& queue) {
  return std::find_if(queue.queued.begin(), queue.queued.end(),
                      [&](const std::unique_ptr<Job>& job) {
                        return !Running(queue, job->path, false);
                      });
}

// Whether an upload's failure says that the NAS does not answer (rather
// than that it refused this file).
bool NasUnreachable(DWORD error) {
  return error == ERROR_INTERNET_TIMEOUT ||
         error == ERROR_INTERNET_CANNOT_CONNECT ||
         error == ERROR_INTERNET_CONNECTION_ABORTED ||
         error == ERROR_INTERNET_CONNECTION_RESET ||
         error == ERROR_INTERNET_NAME_NOT_RESOLVED;
}

bool WaitUnlessAbandoned(std::chrono::milliseconds pause) {
  Queue& queue = TheQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  return !queue.changed.wait_for(lock, pause, [&] { return queue.abandoned; });
}

// What `tessory-cli pending` shows of why a kept upload waits, from the
// error its last try ended with.
std::u16string ReasonOf(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_EXTENDED_ERROR:
      return u"the NAS refused the file";
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return u"the NAS did not answer";
    case ERROR_INTERNET_OPERATION_CANCELLED:
      return u"cut off at the end of the mount";
    default:
      return Utf8ToUtf16("upload failed (error " + std::to_string(error) + ")");
  }
}

// Sends what is kept for the job's name, trying again with a growing pause;
// what still fails stays kept, with its reason, and the user is told.
void RunJob(Job& job) {
  job.turn->Wait();
  std::chrono::milliseconds pause = kFirstPause;
  DWORD error = 0;
  bool draining = false;
  {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    draining = queue.draining;
  }
  // While the mount ends nobody waits for pauses: one try each.
  const int attempts = draining ? 1 : kAttempts;
  for (int attempt = 1;; ++attempt) {
    if (SendKeptQuietly(job.path, job.road, job.writerId) == 0) return;
    error = GetLastError();
    // A store straight to the name that failed may have left part of the
    // bytes there: from now on the temporary name's road.
    job.road = UploadRoad::kThroughTempName;
    if (attempt >= attempts || !WaitUnlessAbandoned(pause)) break;
    pause = std::min(pause * 2, kLongestPause);
  }
  // Kept: its ranges count for reads until an upload of the name succeeds.
  UploadKept(job.path, job.writerId);
  bool abandoned = false;
  {
    Queue& queue = TheQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    abandoned = queue.abandoned;
    // A NAS gone at the end of the mount: the rest waits for the next
    // connect instead of a try each.
    if (queue.draining && NasUnreachable(error)) queue.nasGone = true;
  }
  TheQueue().changed.notify_all();
  NotePendingReason(job.path, abandoned
                                  ? ReasonOf(ERROR_INTERNET_OPERATION_CANCELLED)
                                  : ReasonOf(error));
  // Abandoned, the front end tells of everything left at once.
  if (!abandoned) {
    ReportUploadFailure(job.path, true);
    return;
  }
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.leftKept += 1;
}

// Expects the queue's lock held: a job ran (or was dropped).
void NoteRan(Queue& queue, const Job& job) {
  queue.files -= 1;
  queue.bytes -= job.bytes;
  queue.done += 1;
  if (queue.files == 0) queue.done = 0;
}

void WorkerLoop() {
  Queue& queue = TheQueue();
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&] {
        return queue.abandoned || queue.nasGone || queue.stopping ||
               NextFree(queue) != queue.queued.end();
      });
      if (queue.abandoned || queue.nasGone) return;
      auto next = NextFree(queue);
      if (next == queue.queued.end()) return;  // stopping, nothing to take
      job = std::move(*next);
      queue.queued.erase(next);
      queue.running.push_back(job->path);
    }
    RunJob(*job);
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.running.erase(
          std::find(queue.running.begin(), queue.running.end(), job->path));
      NoteRan(queue, *job);
    }
    job.reset();  // the name's turn is given up
    queue.changed.notify_all();
    PostToDialog(WM_BACKGROUND_QUEUE, 0, 0);
  }
}

// Expects the queue's lock held. Uploads run on at most one connection fewer
// than the pool's bound, so that reads and listings still find one.
void StartWorkers(Queue& queue) {
  const size_t wanted = std::max<size_t>(
      1, static_cast<size_t>(Session().ftpConnectionLimit) - 1);
  while (queue.workers.size() < wanted) queue.workers.emplace_back(WorkerLoop);
}

// The road of a whole content's first store: straight to the name where
// this drive made it empty (or knows the NAS has nothing of it) and nothing
// has been stored there since, as WholeFileUpload does.
UploadRoad RoadFor(const std::u16string& path, int ordered, int64_t size) {
  if (ordered != kWholeFileReply || !TakeMadeEmpty(path)) {
    return UploadRoad::kThroughTempName;
  }
  const RemoteEntry listed = Directories().Lookup(path, nullptr);
  return !IsFolder(listed) && EntrySize(listed) == 0 &&
                 size <= kStraightUploadMaxBytes
             ? UploadRoad::kStraight
             : UploadRoad::kThroughTempName;
}

}  // namespace

bool BackgroundUploadsOn() { return Session().backgroundUploads; }

bool QueueOrderedUpload(std::unique_ptr<UploadTurn>* turn,
                        const std::u16string& path, int ordered,
                        const CleanupOrder& order) {
  // Only whole contents (new files, files rewritten from their start):
  // an edit in place is merged with the NAS copy, and runs at the close as
  // without the setting, after the queued uploads of its name.
  if (!BackgroundUploadsOn() || ordered != kWholeFileReply) return false;
  LocalHandle cache = OpenCacheCopy(path);
  int64_t size = 0;
  // A copy cut behind the drive's back fails at the close (WholeFileUpload).
  if (!cache.valid() || !SizeOf(cache.get(), &size) ||
      size < order.writtenEnd) {
    return false;
  }
  const uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(size, 0));

  Queue& queue = TheQueue();
  size_t ownTurns = 0;
  {
    // Room first: a full queue holds the close (one file always fits).
    std::unique_lock<std::mutex> lock(queue.mutex);
    const MountSession& session = Session();
    queue.changed.wait(lock, [&] {
      return queue.files == 0 ||
             (queue.files < session.backgroundQueueFiles &&
              queue.bytes + bytes <= session.backgroundQueueBytes);
    });
    queue.files += 1;
    queue.bytes += bytes;
    for (const auto& job : queue.queued) ownTurns += job->path == path;
    ownTurns += static_cast<size_t>(
        std::count(queue.running.begin(), queue.running.end(), path));
  }
  // An upload of the name that is not the queue's (an fsync's, a stream's
  // end) runs first: its end replaces what is kept for the name, which must
  // not be what this close keeps.
  if (TurnsHeld(path) > ownTurns + 1) (*turn)->Wait();

  const UploadRoad road = RoadFor(path, ordered, size);
  const bool kept = ordered == kWholeFileReply
                        ? KeepWhole(path, cache.get())
                        : KeepEdits(path, cache.get(), order.edits);
  if (!kept) {
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.files -= 1;
      queue.bytes -= bytes;
    }
    queue.changed.notify_all();
    return false;
  }
  cache.Close();

  auto job = std::make_unique<Job>();
  job->path = path;
  // Reads go on taking the written bytes from the cache copy until this
  // upload (or one that carried its content) has reached the NAS.
  job->writerId = order.writerId;
  job->bytes = bytes;
  job->road = road;
  job->turn = std::move(*turn);
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.queued.push_back(std::move(job));
    StartWorkers(queue);
  }
  queue.changed.notify_all();
  PostToDialog(WM_BACKGROUND_QUEUE, 0, 0);
  return true;
}

bool QueuedInBackground(const std::u16string& path) {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (Running(queue, path, false)) return true;
  return std::any_of(
      queue.queued.begin(), queue.queued.end(),
      [&](const std::unique_ptr<Job>& job) { return job->path == path; });
}

void RunQueuedUploadsOf(const std::u16string& path, bool tree) {
  Queue& queue = TheQueue();
  std::vector<std::unique_ptr<Job>> mine;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    for (auto it = queue.queued.begin(); it != queue.queued.end();) {
      if (Matches((*it)->path, path, tree)) {
        mine.push_back(std::move(*it));
        it = queue.queued.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::unique_ptr<Job>& job : mine) {
    RunJob(*job);
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      NoteRan(queue, *job);
    }
    job.reset();
    queue.changed.notify_all();
    PostToDialog(WM_BACKGROUND_QUEUE, 0, 0);
  }
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.changed.wait(lock, [&] { return !Running(queue, path, tree); });
}

BackgroundQueueState BackgroundQueueNow() {
  Queue& queue = TheQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  BackgroundQueueState state;
  state.waiting = queue.files;
  state.bytes = queue.bytes;
  state.done = queue.done;
  return state;
}

uint32_t DrainBackgroundUploads() {
  Queue& queue = TheQueue();
  std::vector<std::thread> workers;
  std::vector<std::unique_ptr<Job>> left;
  {
    std::unique_lock<std::mutex> lock(queue.mutex);
    queue.draining = true;
    queue.changed.wait(lock, [&] {
      return queue.files == 0 || queue.abandoned || queue.nasGone;
    });
    queue.stopping = true;
    workers.swap(queue.workers);
  }
  queue.changed.notify_all();
  for (std::thread& worker : workers) worker.join();
  uint32_t kept = 0;
  bool told = true;  // the user stopped the wait and is told by the front end
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    kept = queue.leftKept + static_cast<uint32_t>(queue.queued.size());
    told = queue.abandoned;
    queue.leftKept = 0;
    for (auto& job : queue.queued) left.push_back(std::move(job));
    queue.queued.clear();
    queue.files = 0;
    queue.bytes = 0;
    queue.done = 0;
    queue.abandoned = false;
    queue.draining = false;
    queue.nasGone = false;
    queue.stopping = false;
  }
  if (!told) {
    for (const auto& job : left) {
      NotePendingReason(job->path, ReasonOf(ERROR_INTERNET_CANNOT_CONNECT));
      ReportUploadFailure(job->path, true);
    }
  }
  left.clear();  // their turns are given up; their content stays kept
  queue.changed.notify_all();
  return kept;
}

void AbandonBackgroundUploads() {
  Queue& queue = TheQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.abandoned = true;
  }
  queue.changed.notify_all();
  // Transfers under way end now; their content is kept.
  FtpCancelCallsInProgress();
}

namespace {

struct CreatedUnsent {
  std::mutex mutex;                  // guards names and ordered; a leaf lock
  std::set<std::u16string> names;    // no upload ordered yet
  std::set<std::u16string> ordered;  // an upload ordered, not arrived yet
};

void EraseTree(std::set<std::u16string>* names, const std::u16string& path) {
  names->erase(path);
  for (auto it = FirstInside(*names, path);
       it != names->end() && IsWithin(*it, path);) {
    it = names->erase(it);
  }
}

CreatedUnsent& Created() {
  static CreatedUnsent* created = new CreatedUnsent;
  return *created;
}

// The one place that says whether the NAS has nothing of a new name.
bool NameIsNew(uint32_t disposition, bool nasSaidAbsent) {
  return nasSaidAbsent || disposition == CREATE_ALWAYS;
}

}  // namespace

bool MayLeaveOutEmptyFile(const std::u16string&, uint32_t disposition,
                          uint32_t desiredAccess, uint32_t processId,
                          bool nasSaidAbsent, bool inFolderMadeByDrive) {
  return (BackgroundUploadsOn() || inFolderMadeByDrive) &&
         (desiredAccess & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0 &&
         !IsExplorerProcess(processId) && NameIsNew(disposition, nasSaidAbsent);
}

void NoteCreatedUnsent(const std::u16string& path) {
  CreatedUnsent& created = Created();
  std::lock_guard<std::mutex> lock(created.mutex);
  created.names.insert(path);
}

void NoteUploadOrdered(const std::u16string& path) {
  CreatedUnsent& created = Created();
  std::lock_guard<std::mutex> lock(created.mutex);
  if (created.names.erase(path) != 0) created.ordered.insert(path);
}

void ForgetCreatedUnsent(const std::u16string& path, bool tree) {
  CreatedUnsent& created = Created();
  std::lock_guard<std::mutex> lock(created.mutex);
  if (created.names.empty() && created.ordered.empty()) return;
  if (tree) {
    EraseTree(&created.names, path);
    EraseTree(&created.ordered, path);
  } else {
    created.names.erase(path);
    created.ordered.erase(path);
  }
}

bool NasLacksName(const std::u16string& path) {
  CreatedUnsent& created = Created();
  std::lock_guard<std::mutex> lock(created.mutex);
  return created.names.count(path) != 0 || created.ordered.count(path) != 0;
}

void PutCreatedUnsentOnNas(const std::u16string& path) {
  CreatedUnsent& created = Created();
  std::vector<std::u16string> names;
  {
    std::lock_guard<std::mutex> lock(created.mutex);
    for (const std::u16string& name : created.names) {
      if (Matches(name, path, true)) names.push_back(name);
    }
  }
  for (const std::u16string& name : names) {
    // A chmod from here on waits for the empty file (see kept_modes.h); a
    // name another thread put meanwhile is that thread's.
    BeginModeAfterUpload(name);
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(created.mutex);
      taken = created.names.erase(name) != 0;
    }
    PooledConnection connection;
    InternetHandle file;
    if (taken && OpenRemoteFile(name, GENERIC_WRITE, u"", &connection, &file) &&
        file.Close()) {
      connection.Return();
      SetModeAfterUpload(name);  // a chmod that waited for the name
    } else {
      CancelModeAfterUpload(name);
    }
  }
}

}  // namespace tessory
