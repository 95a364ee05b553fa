/*
 * Hands a cut-short transfer to a detached thread and counts such threads, so that
 * AwaitTransferEnds can wait for all of them. The count rises under the mutex before the thread
 * starts and falls only after the close, so a wait begun after a hand-over always sees that
 * transfer.
 */
#include "fs/nas/transfer_end.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tessory {
namespace {

struct Ends {
  // Guards `running`. A leaf: held only to count, never over an FTP call.
  std::mutex mutex;
  std::condition_variable done;
  int running = 0;
};

Ends& Running() {
  // Never deleted, so a detached thread ending during exit still finds its mutex and condition
  // variable.
  static Ends* ends = new Ends;
  return *ends;
}

}  // namespace

void EndTransferInBackground(PooledConnection connection, InternetHandle file) {
  if (!file) {
    connection.Return();
    return;
  }
  Ends& ends = Running();
  {
    std::lock_guard<std::mutex> lock(ends.mutex);
    ++ends.running;
  }
  std::thread([connection = std::move(connection),
               file = std::move(file)]() mutable {
    if (file.Close()) {
      connection.Return();
    } else {
      connection.Close();
    }
    Ends& ends = Running();
    std::lock_guard<std::mutex> lock(ends.mutex);
    --ends.running;
    ends.done.notify_all();
  }).detach();
}

void AwaitTransferEnds() {
  Ends& ends = Running();
  std::unique_lock<std::mutex> lock(ends.mutex);
  ends.done.wait(lock, [&] { return ends.running == 0; });
}

int TransferEndsRunning() {
  Ends& ends = Running();
  std::lock_guard<std::mutex> lock(ends.mutex);
  return ends.running;
}

}  // namespace tessory
