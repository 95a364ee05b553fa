// What follows an upload's outcome: the table's claim on the cache copy, the
// cache copy itself, the listing.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "fs/directory_cache.h"
#include "fs/file_times.h"
#include "fs/listing.h"
#include "fs/open_file_table.h"
#include "fs/pending_uploads.h"
#include "fs/read_chunk_cache.h"
#include "fs/transfer_steps.h"
#include "fs/upload_turns.h"
#include "fs/uploads.h"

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

// Sets the listed size of `path` to what was just stored, without another
// login and listing when the name is listed already.
void LearnSize(const std::u16string& path, int64_t size) {
  DirectoryCache& cache = Directories();
  if (size < 0 || !cache.Contains(path)) {
    RefreshParentDirectory(path);
    return;
  }
  RemoteEntry entry = cache.Lookup(path, nullptr);
  entry.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  entry.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  // 100-ns steps since 1601, as the listing's times are. A listing that
  // gives whole minutes (a LIST of a recent file) will say the same minute
  // when the folder is listed again, so the time is cut to the minute too:
  // a time that moves back and forth makes editors think the file changed
  // behind their back.
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
  const uint64_t listed =
      (uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32) |
      entry.ftLastWriteTime.dwLowDateTime;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ticks =
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now).count() +
          11644473600LL) *
      kTicksPerSecond;
  if (listed % kTicksPerMinute == 0) ticks -= ticks % kTicksPerMinute;
  entry.ftLastWriteTime.dwLowDateTime = static_cast<DWORD>(ticks);
  entry.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  entry.ftLastAccessTime = entry.ftLastWriteTime;
  cache.Store(path, entry);
}

std::atomic<uint64_t> uploadsReached{0};

}  // namespace

uint64_t UploadsReachedSoFar() { return uploadsReached.load(); }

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
  // Reads that were fetching the old NAS copy meanwhile drop what they
  // stored (see UploadsReachedSoFar).
  uploadsReached.fetch_add(1);
  ReadChunks().Remove(path);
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

  // The cache copy is emptied only when no other handle's edits still read
  // from it.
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
