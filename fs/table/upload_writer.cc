#include "fs/table/upload_writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/table/open_file_table.h"
#include "fs/transfer/made_empty.h"
#include "fs/transfer/temp_uploads.h"
#include "platform/win32/file.h"
#include "platform/win32/sync.h"

namespace tessory {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> streamWaitMs{kStreamWaitMs};

// The state one writer's callers and its thread share.
struct WriterCore {
  std::u16string remotePath;
  std::u16string tempPath;  // where the bytes go until the stop renames it
  // Guards every field below. A leaf lock: the thread never holds it while
  // it sends, and no other lock is taken under it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint8_t> queue;  // bytes handed over, not yet taken to send
  int64_t acceptedEnd = 0;     // the offset after the last byte handed over
  bool broken = false;         // a send failed or a caller gave up waiting
  bool quit = false;
  bool finished = false;  // the thread has closed the transfer
  bool accepted = false;  // ... and the server accepted the upload

  // Used by the thread only, once it runs.
  PooledConnection connection;
  InternetHandle file;
};

// Names of the streams whose thread has not yet closed its transfer.
// ... and the stops whose upload the server accepted, with their number,
// until Cleanup asks.
struct ActiveStreams {
  std::mutex mutex;  // guards both sets; a leaf lock
  std::condition_variable changed;
  std::multiset<std::u16string> paths;
  std::map<std::u16string, std::vector<uint64_t>> accepted;
  uint64_t stops = 0;  // stops made so far
};

ActiveStreams& Streams() {
  static ActiveStreams* streams = new ActiveStreams;  // outlives the threads
  return *streams;
}

void AddActiveStream(const std::u16string& path) {
  ActiveStreams& streams = Streams();
  std::lock_guard<std::mutex> lock(streams.mutex);
  streams.paths.insert(path);
}

void RemoveActiveStream(const std::u16string& path) {
  ActiveStreams& streams = Streams();
  {
    std::lock_guard<std::mutex> lock(streams.mutex);
    auto it = streams.paths.find(path);
    if (it != streams.paths.end()) streams.paths.erase(it);
  }
  streams.changed.notify_all();
}

// Sends all of `bytes`, continuing after short counts.
bool SendAll(HINTERNET file, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!InternetWriteFile(file, bytes.data() + done,
                           static_cast<DWORD>(bytes.size() - done), &written) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

DWORD WriterThread(void* parameter) {
  std::unique_ptr<std::shared_ptr<WriterCore>> holder(
      static_cast<std::shared_ptr<WriterCore>*>(parameter));
  std::shared_ptr<WriterCore> core = *holder;
  int64_t sentSoFar = 0;
  std::unique_lock<std::mutex> lock(core->mutex);
  for (;;) {
    core->changed.wait(lock,
                       [&] { return !core->queue.empty() || core->quit; });
    if (!core->queue.empty() && !core->broken) {
      // What was handed over before the stop is still sent.
      std::vector<uint8_t> bytes;
      bytes.swap(core->queue);
      lock.unlock();
      const bool sent = SendAll(core->file.get(), bytes);
      lock.lock();
      if (!sent) core->broken = true;
      const int64_t handedOver = core->acceptedEnd;
      core->changed.notify_all();
      if (sent) {
        // The copy's progress: what reached the NAS of what was written
        // so far (the final size is not known while the copy runs). Told
        // outside the leaf lock.
        lock.unlock();
        sentSoFar += static_cast<int64_t>(bytes.size());
        Progress().Set(core->remotePath, handedOver, sentSoFar);
        PostToDialog(WM_TRANSFER_PROGRESS, 0, 0);
        lock.lock();
      }
      continue;
    }
    core->queue.clear();  // a broken stream sends nothing more
    core->changed.notify_all();
    if (core->quit) break;
  }
  const bool wasBroken = core->broken;
  lock.unlock();
  // Closing the transfer completes the upload: the server's final reply
  // says whether it took the file.
  // Only an upload the server took whole replaces the file.
  bool closed = core->file.Close() && !wasBroken;
  if (closed) {
    closed = PutTempInPlace(core->connection.get(), core->tempPath,
                            core->remotePath);
  }
  if (!closed) DropTempUpload(core->connection.get(), core->tempPath);
  if (closed) {
    core->connection.Return();
  } else {
    core->connection.Close();
  }
  RemoveActiveStream(core->remotePath);
  lock.lock();
  core->accepted = closed;
  core->finished = true;
  core->changed.notify_all();
  return 0;
}

// The writers stopped while a WriteFile call may still hold their address.
struct Retirement {
  std::mutex mutex;  // guards both fields; a leaf lock
  int callsInFlight = 0;
  std::vector<UploadWriter*> retired;
};

Retirement& Retired() {
  static Retirement* retirement = new Retirement;
  return *retirement;
}

}  // namespace

struct UploadWriter {
  std::shared_ptr<WriterCore> core;
};

namespace {

void Retire(UploadWriter* writer) {
  Retirement& retirement = Retired();
  {
    std::lock_guard<std::mutex> lock(retirement.mutex);
    if (retirement.callsInFlight > 0) {
      retirement.retired.push_back(writer);
      return;
    }
  }
  delete writer;
}

}  // namespace

StreamCallScope::StreamCallScope() {
  Retirement& retirement = Retired();
  std::lock_guard<std::mutex> lock(retirement.mutex);
  ++retirement.callsInFlight;
}

StreamCallScope::~StreamCallScope() {
  Retirement& retirement = Retired();
  std::vector<UploadWriter*> freed;
  {
    std::lock_guard<std::mutex> lock(retirement.mutex);
    if (--retirement.callsInFlight == 0) freed.swap(retirement.retired);
  }
  for (UploadWriter* writer : freed) delete writer;
}

bool StartUploadWriter(const std::u16string& remotePath, HandleRecord* record) {
  // The stream's rename puts content over the name.
  ForgetMadeEmptyUnder(remotePath);
  auto core = std::make_shared<WriterCore>();
  core->remotePath = remotePath;
  core->tempPath = NewTempUploadPath(remotePath);
  if (!NoteTempUpload(core->tempPath)) return false;
  // Started under tableLock, which holders of connections may wait for.
  if (!OpenRemoteFile(core->tempPath, GENERIC_WRITE, u"", &core->connection,
                      &core->file, PoolWait::kBriefly)) {
    DropTempUpload(core->connection.get(), core->tempPath);
    return false;
  }
  AddActiveStream(remotePath);
  auto* parameter = new std::shared_ptr<WriterCore>(core);
  HANDLE thread = CreateThread(nullptr, 0, WriterThread, parameter, 0, nullptr);
  if (thread == nullptr) {
    delete parameter;
    core->file.Close();
    DropTempUpload(core->connection.get(), core->tempPath);
    core->connection.Close();
    RemoveActiveStream(remotePath);
    return false;
  }
  CloseHandle(thread);  // never joined: the thread ends after the stop
  auto* writer = new UploadWriter{std::move(core)};
  record->uploadActive = 1;
  record->uploadWriter = writer;
  record->modified = 1;
  return true;
}

int StreamWrite(UploadWriter* writer, const void* buffer, uint32_t length,
                int64_t offset, uint32_t* written) {
  if (written != nullptr) *written = 0;
  if (length == 0) return 0;
  if (writer == nullptr) return -1;
  std::shared_ptr<WriterCore> core = writer->core;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(streamWaitMs.load());
  std::unique_lock<std::mutex> lock(core->mutex);
  // Our turn comes when every byte before `offset` has been handed over and
  // the queue has room (a write larger than the queue goes alone).
  const bool ready = core->changed.wait_until(lock, deadline, [&] {
    return core->broken || core->quit ||
           (core->acceptedEnd == offset &&
            (core->queue.empty() ||
             core->queue.size() + length <= kStreamQueueBytes));
  });
  if (!ready || core->broken || core->quit) {
    // Nothing of the caller's is kept: the queue holds copies only.
    core->broken = true;
    core->changed.notify_all();
    return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  core->queue.insert(core->queue.end(), bytes, bytes + length);
  core->acceptedEnd += length;
  core->changed.notify_all();
  if (written != nullptr) *written = length;
  return 0;
}

bool StopUploadWriter(UploadWriter* writer) {
  if (writer == nullptr) return false;
  std::shared_ptr<WriterCore> core = writer->core;
  bool accepted = false;
  {
    std::unique_lock<std::mutex> lock(core->mutex);
    core->quit = true;
    core->changed.notify_all();
    if (!core->broken) {
      core->changed.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                             [&] { return core->finished; });
      accepted = core->finished && core->accepted;
    }
  }
  {
    ActiveStreams& streams = Streams();
    std::lock_guard<std::mutex> lock(streams.mutex);
    ++streams.stops;
    if (accepted) streams.accepted[core->remotePath].push_back(streams.stops);
  }
  Retire(writer);
  return accepted;
}

uint64_t StreamStopMark() {
  ActiveStreams& streams = Streams();
  std::lock_guard<std::mutex> lock(streams.mutex);
  return streams.stops;
}

bool TakeAcceptedStream(const std::u16string& remotePath, uint64_t mark) {
  ActiveStreams& streams = Streams();
  std::lock_guard<std::mutex> lock(streams.mutex);
  auto it = streams.accepted.find(remotePath);
  if (it == streams.accepted.end()) return false;
  const bool after = it->second.back() > mark;
  streams.accepted.erase(it);
  return after;
}

bool WaitForStreamsOf(const std::u16string& remotePath, uint32_t milliseconds) {
  ActiveStreams& streams = Streams();
  std::unique_lock<std::mutex> lock(streams.mutex);
  return streams.changed.wait_for(
      lock, std::chrono::milliseconds(milliseconds),
      [&] { return streams.paths.count(remotePath) == 0; });
}

void SetStreamWaitForTesting(uint32_t milliseconds) {
  streamWaitMs = milliseconds;
}

}  // namespace tessory
