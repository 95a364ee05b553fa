/*
 * Runs a loopback listener whose single thread accepts connections and keeps their descriptors
 * without ever reading or writing them. The constructor binds port 0 so the system picks a free
 * port, reads it back with getsockname, then starts AcceptLoop. The destructor writes the eventfd,
 * joins the thread and only then closes the accepted sockets and both descriptors, so the loop
 * never polls a closed descriptor. open_ and accepted_ are shared between that thread and callers
 * under mutex_.
 */
#include "testing/silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tessory::testing {

SilentPeer::SilentPeer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || wakeFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    throw std::runtime_error("SilentPeer: cannot listen on loopback");
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
}

SilentPeer::~SilentPeer() {
  const uint64_t one = 1;
  (void)!write(wakeFd_, &one, sizeof one);
  thread_.join();
  CloseAccepted();
  close(listenFd_);
  close(wakeFd_);
}

void SilentPeer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // The stop check comes before the accept, so a stop wins even when a connection is also
    // waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    open_.push_back(fd);
    ++accepted_;
  }
}

size_t SilentPeer::accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

bool SilentPeer::WaitForAccepted(size_t count, int timeoutMs) const {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (accepted() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void SilentPeer::CloseAccepted() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int fd : open_) close(fd);
  open_.clear();
}

}  // namespace tessory::testing
