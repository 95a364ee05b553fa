/*
 * Runs a TCP server whose every wait is sliced into kStopPollMs polls so that a stop is noticed.
 * LoopbackPeer's thread accepts a connection, wraps it in a PeerConnection sharing stopping_ and
 * runs the handler to completion before accepting again; the socket closes when that
 * PeerConnection goes. Received but unconsumed bytes wait in pending_, which Fill grows and
 * ReadUntil and ReadExactly drain.
 */
#include "tools/loopback_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace tessory::peers {
namespace {

// How often waiting code looks at the stop flag.
constexpr int kStopPollMs = 20;

}  // namespace

PeerConnection::PeerConnection(int fd, const std::atomic<bool>& stopping)
    : fd_(fd), stopping_(stopping) {}

PeerConnection::~PeerConnection() {
  if (fd_ >= 0) close(fd_);
}

// One recv of up to 4096 bytes is enough to return true; the deadline is checked only after a poll
// that saw nothing, and a recv of 0 means the client closed.
bool PeerConnection::Fill(uint32_t timeoutMs) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stopping()) {
    pollfd entry{fd_, POLLIN, 0};
    int ready = poll(&entry, 1, kStopPollMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      char buffer[4096];
      ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
      if (count <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(count));
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

bool PeerConnection::ReadUntil(std::string_view terminator, size_t maxBytes,
                               uint32_t timeoutMs, std::string* data) {
  // timeoutMs bounds each wait for new bytes, not the whole read; the terminator must end within
  // maxBytes, so with 8192 one ending at byte 8193 is not taken.
  for (;;) {
    size_t at = pending_.find(terminator);
    if (at != std::string::npos && at + terminator.size() <= maxBytes) {
      data->assign(pending_, 0, at + terminator.size());
      pending_.erase(0, at + terminator.size());
      return true;
    }
    if (pending_.size() >= maxBytes || !Fill(timeoutMs)) {
      *data = std::move(pending_);
      pending_.clear();
      return false;
    }
  }
}

bool PeerConnection::ReadExactly(size_t count, uint32_t timeoutMs,
                                 std::string* data) {
  while (pending_.size() < count) {
    if (!Fill(timeoutMs)) {
      *data = std::move(pending_);
      pending_.clear();
      return false;
    }
  }
  data->assign(pending_, 0, count);
  pending_.erase(0, count);
  return true;
}

bool PeerConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping()) return false;
    ssize_t count =
        send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      bytes.remove_prefix(static_cast<size_t>(count));
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The client is not reading: wait, but stay stoppable.
      pollfd entry{fd_, POLLOUT, 0};
      poll(&entry, 1, kStopPollMs);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

void PeerConnection::HoldUntilClientCloses() {
  // Bytes already buffered are discarded along with everything that arrives later.
  pending_.clear();
  while (!stopping()) {
    pollfd entry{fd_, POLLIN, 0};
    int ready = poll(&entry, 1, kStopPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      char buffer[4096];
      if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;  // closed
    }
  }
}

void PeerConnection::CloseWithReset() {
  // A zero-second linger makes close send a reset instead of an orderly shutdown; fd_ becomes -1
  // so the destructor does not close it again.
  linger abortive{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd_);
  fd_ = -1;
}

LoopbackPeer::LoopbackPeer(Handler handler) : handler_(std::move(handler)) {}

LoopbackPeer::~LoopbackPeer() { Stop(); }

bool LoopbackPeer::Start(uint16_t port, std::string* error) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int reuse = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel chose, which port 0 needs.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(address.sin_port);
  stopping_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void LoopbackPeer::Stop() {
  // Set before the join: the serving loop and every wait inside a handler check this flag, so join
  // does not hang on a held connection.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

void LoopbackPeer::Serve() {
  while (!stopping_) {
    pollfd entry{listenFd_, POLLIN, 0};
    // A poll time-out or error only loops back to check stopping_, and so does a failed accept.
    if (poll(&entry, 1, kStopPollMs) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    PeerConnection connection(fd, stopping_);
    handler_(connection);
  }
}

}  // namespace tessory::peers
