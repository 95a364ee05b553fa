#include "platform/dokan/session_loop.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dokan/fuse_api.h"
#include "platform/dokan/mount_table.h"

namespace tessory::drive_host {

namespace {

constexpr int kStuckRepeatMs = 1000;

class UniqueFd final {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  const int fd_;
};

// Once signalled, stays readable for every thread that polls it.
void Signal(int stopFd) {
  const uint64_t one = 1;
  while (write(stopFd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

std::string ReadFrom(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return text;
}

// One worker: waits for a request or the stop signal. The device is read
// without blocking, because another worker may have taken the request that
// woke this one, and a blocked read could not see the stop signal.
void ServeRequests(fuse_session* session, int fuseFd, int stopFd,
                   std::atomic<bool>* failed) {
  fuse_buf buffer{};
  for (;;) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {fuseFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failed->store(true);
      Signal(stopFd);
      break;
    }
    if (fds[0].revents & POLLIN) break;
    const int received = fuse_session_receive_buf(session, &buffer);
    if (received == -EINTR || received == -EAGAIN || received == -ENOENT) {
      continue;
    }
    if (received <= 0) {
      // 0: the kernel ended the connection (the drive was unmounted).
      if (received < 0) failed->store(true);
      Signal(stopFd);
      break;
    }
    fuse_session_process_buf(session, &buffer);
  }
  free(buffer.mem);
}

// Returns when the device has left the mount table or the stop signal came.
void WatchMountTable(int stopFd, const std::string& device) {
  const UniqueFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  // A change between the mount and the open above is seen by this read.
  if (table.get() >= 0 &&
      !HasDevice(ParseMountInfo(ReadFrom(table.get())), device)) {
    return;
  }
  for (;;) {
    // The table reports a change as POLLPRI (with POLLERR).
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {table.get(), POLLPRI, 0}};
    const nfds_t count = table.get() >= 0 ? 2 : 1;
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) return;
    if ((fds[1].revents & (POLLPRI | POLLERR)) &&
        !HasDevice(ParseMountInfo(ReadFrom(table.get())), device)) {
      return;
    }
  }
}

}  // namespace

bool ServeUntilUnmounted(fuse_session* session, int threads,
                         const std::string& device,
                         const std::function<void()>& whileStuck) {
  const int fuseFd = fuse_session_fd(session);
  fcntl(fuseFd, F_SETFL, fcntl(fuseFd, F_GETFL) | O_NONBLOCK);
  const UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return false;
  std::atomic<bool> failed{false};
  // Guards running; a leaf lock. `finished` is signalled as workers end.
  std::mutex mutex;
  std::condition_variable finished;
  int running = std::max(threads, 1);
  {
    std::vector<std::jthread> workers;
    for (int i = 0; i < std::max(threads, 1); ++i) {
      workers.emplace_back([&, session, fuseFd] {
        ServeRequests(session, fuseFd, stop.get(), &failed);
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        finished.notify_all();
      });
    }
    WatchMountTable(stop.get(), device);
    Signal(stop.get());
    std::unique_lock<std::mutex> lock(mutex);
    auto done = [&] { return running == 0; };
    if (!finished.wait_for(lock, std::chrono::milliseconds(kUnmountGraceMs),
                           done)) {
      // Again each second: a request that tries once more after its wait
      // was ended must not start a new one that holds it.
      do {
        lock.unlock();
        if (whileStuck) whileStuck();
        lock.lock();
      } while (!finished.wait_for(
          lock, std::chrono::milliseconds(kStuckRepeatMs), done));
    }
    lock.unlock();
  }  // the workers are joined here
  return !failed.load();
}

void AbortConnection(const std::string& device) {
  // The control folder of a connection is named after the minor number of
  // its device, which is anonymous (major 0).
  const size_t colon = device.find(':');
  if (colon == std::string::npos || device.substr(0, colon) != "0") return;
  const std::string abort =
      "/sys/fs/fuse/connections/" + device.substr(colon + 1) + "/abort";
  const UniqueFd control(open(abort.c_str(), O_WRONLY | O_CLOEXEC));
  if (control.get() < 0) return;
  while (write(control.get(), "1", 1) < 0 && errno == EINTR) {
  }
}

void ReleaseUnmountedSession(fuse* session, const std::string& device) {
  AbortConnection(device);
  const int deviceFd = fuse_session_fd(fuse_get_session(session));
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    close(ends[0]);
    // Closes this process's reference to the connection, too.
    dup3(ends[1], deviceFd, O_CLOEXEC);
    close(ends[1]);
  }
  fuse_unmount(session);
}

}  // namespace tessory::drive_host
