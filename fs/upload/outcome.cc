// What follows an upload's outcome: the table's claim on the cache copy, the
// cache copy itself, the listing.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fs/listing/directory_cache.h"
#include "fs/listing/listing.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/transfer/kept_modes.h"
#include "fs/upload/background_queue.h"
#include "fs/upload/pending_uploads.h"
#include "fs/upload/transfer_steps.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "fs/upload/waiting_times.h"

namespace tessory {
namespace {

// The writers of each path whose upload was kept instead of sent.
struct KeptWriters {
  std::mutex mutex;  // guards byPath; a leaf lock
  std::map<std::u16string, std::vector<uint64_t>> byPath;
};

KeptWriters& Kept() {
  static KeptWriters* kept = new KeptWriters;
  return *kept;
}

// The NAS's times of files just uploaded (NoteNasTime), until the upload's
// arrival takes them.
struct NasTimes {
  std::mutex mutex;  // guards byPath; a leaf lock
  std::map<std::u16string, FILETIME> byPath;
};

NasTimes& Noted() {
  static NasTimes* noted = new NasTimes;
  return *noted;
}

std::optional<FILETIME> TakeNasTime(const std::u16string& path) {
  NasTimes& noted = Noted();
  std::lock_guard<std::mutex> lock(noted.mutex);
  auto it = noted.byPath.find(path);
  if (it == noted.byPath.end()) return std::nullopt;
  const FILETIME time = it->second;
  noted.byPath.erase(it);
  return time;
}

// Sets the listed size and time of `path` to what was just stored, without
// another login and listing when the name is listed already and the NAS
// said the file's time. The time shown must be the one the NAS's listings
// will show: an editor compares the time it saw after its save with the
// time it sees at the next one, and any difference is a change behind its
// back to it. So the time is never made up here.
void LearnSize(const std::u16string& path, int64_t size) {
  const std::optional<FILETIME> nasTime = TakeNasTime(path);
  DirectoryCache& cache = Directories();
  if (size < 0 || !nasTime || !cache.Contains(path)) {
    RefreshParentDirectory(path);
    return;
  }
  RemoteEntry entry = cache.Lookup(path, nullptr);
  entry.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  entry.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  cache.Store(path, entry);
  cache.NoteOwnChangeIn(ParentOf(path), kMadeFolderListingMs);
  // Whole seconds, which a later listing may show cut to its grain (a LIST
  // of a recent file gives the minute): kept while the listings agree.
  cache.SetWriteTime(path, *nasTime);
}

std::atomic<uint64_t> uploadsReached{0};

void EmptyCacheCopyIfUnused(const std::u16string& path);

}  // namespace

uint64_t UploadsReachedSoFar() { return uploadsReached.load(); }

void NoteNasTime(const std::u16string& path, const FILETIME& time) {
  NasTimes& noted = Noted();
  std::lock_guard<std::mutex> lock(noted.mutex);
  noted.byPath[path] = time;
}

void UploadKept(const std::u16string& path, uint64_t writerId) {
  if (writerId == 0) return;
  KeptWriters& kept = Kept();
  std::lock_guard<std::mutex> lock(kept.mutex);
  kept.byPath[path].push_back(writerId);
}

void UploadReachedNas(const std::u16string& path, uint64_t writerId,
                      int64_t size) {
  std::vector<uint64_t> writers;
  {
    KeptWriters& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    auto it = kept.byPath.find(path);
    if (it != kept.byPath.end()) {
      writers.swap(it->second);
      kept.byPath.erase(it);
    }
  }
  if (writerId != 0) writers.push_back(writerId);
  ReportConfirmedUpload(path, size);
  // Reads that were fetching the old NAS copy meanwhile drop what they
  // stored (see UploadsReachedSoFar).
  uploadsReached.fetch_add(1);
  ReadChunks().Remove(path);
  // The NAS has the name now; before the listing learns the new file, the
  // mode known for the name.
  BeginModeAfterUpload(path);
  ForgetCreatedUnsent(path, false);
  SetModeAfterUpload(path);
  // The listing learns the new size before the writers' edits stop
  // counting, so that no look in between sees the NAS's old size.
  LearnSize(path, size);
  // A time set while the content was on its way replaces the upload's.
  SetTimeAfterUpload(path);
  for (uint64_t writer : writers) {
    TableRequest done;
    done.path = path;
    done.writerId = writer;
    CallTable(kUploadDone, done);
  }
  // Ranges read while the upload ran may hold the NAS's old bytes.
  ReadChunks().Remove(path);
  EmptyCacheCopyIfUnused(path);
}

void WriterReachedNas(const std::u16string& path, uint64_t writerId) {
  if (writerId == 0) return;
  TableRequest done;
  done.path = path;
  done.writerId = writerId;
  CallTable(kUploadDone, done);
  ReadChunks().Remove(path);
  EmptyCacheCopyIfUnused(path);
}

namespace {

// The cache copy is emptied only when no other handle's edits still read
// from it.
void EmptyCacheCopyIfUnused(const std::u16string& path) {
  LocalView view;
  TableRequest query;
  query.path = path;
  query.remoteSize = 0;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  if (!view.wholeFile && view.length < 0 && view.localRanges.empty()) {
    LocalHandle cache = OpenCacheCopy(path);
    if (cache.valid()) ResizeFile(cache.get(), 0);
  }
}

}  // namespace

void AwaitRunningUploadsOf(const std::u16string& path, bool tree) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kAwaitUploadsMs);
  while (TurnHeld(path, tree) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void AwaitUploadsOf(const std::u16string& path, bool tree) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(kAwaitUploadsMs);
  for (;;) {
    bool busy = TurnHeld(path, tree);
    if (!busy) {
      LocalView view;
      TableRequest query;
      query.path = path;
      query.remoteSize = 0;
      query.viewOut = &view;
      CallTable(kLocalView, query);
      PendingEntry kept;
      busy = (view.wholeFile || view.length >= 0) && !FindPending(path, &kept);
    }
    if (!busy || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tessory
