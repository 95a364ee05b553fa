/*
 * Runs a scripted FTP control server on loopback. AcceptLoop gives each accepted connection its
 * own thread running Serve, which greets the client, then reads CR LF command lines and answers a
 * small fixed set until the chosen verb arrives. From then on it trickles lines until the stop
 * eventfd fires or the client leaves. Each EPSV opens a fresh loopback listener, and AcceptData
 * takes one data connection from it. The stop eventfd is never reset, so once the destructor
 * writes it, every poll, pause and data wait returns at once, letting the destructor join the
 * acceptor and then every connection thread.
 */
#include "testing/trickle_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace tessory::testing {
namespace {

// A listening loopback socket at a free port, or -1.
int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Binding port 0 lets the system choose a free port; getsockname then reports which one.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

}  // namespace

TricklingPeer::TricklingPeer(TrickleOptions options)
    : options_(std::move(options)) {
  listenFd_ = ListenOnLoopback(&port_);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  if (listenFd_ < 0 || stopFd_ < 0) {
    if (listenFd_ >= 0) close(listenFd_);
    if (stopFd_ >= 0) close(stopFd_);
    throw std::runtime_error("TricklingPeer: cannot listen on loopback");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TricklingPeer::~TricklingPeer() {
  const uint64_t one = 1;
  (void)!write(stopFd_, &one, sizeof one);
  acceptor_.join();
  for (std::thread& t : threads_) t.join();
  close(listenFd_);
  close(stopFd_);
}

int TricklingPeer::AcceptData(int listenFd) {
  // No EPSV yet, or a port closed on purpose, gives no data connection.
  if (listenFd < 0) return -1;
  pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  // Waits with no timeout; a stop or a poll error gives -1 rather than an accept.
  if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string TricklingPeer::stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

bool TricklingPeer::Pause(int ms) {
  pollfd p{stopFd_, POLLIN, 0};
  // poll returns 0 only on timeout, so true means the whole interval passed with no stop.
  return poll(&p, 1, ms) == 0;
}

bool TricklingPeer::SendLine(int fd, const std::string& line) {
  const std::string bytes = line + "\r\n";
  // MSG_NOSIGNAL makes a send to a departed client an error instead of a SIGPIPE. A short send
  // also counts as a failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

void TricklingPeer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The list only grows under the lock; finished threads stay in it until the destructor joins
    // them.
    threads_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

void TricklingPeer::Serve(int fd) {
  if (!SendLine(fd, "220 trickling peer")) return;
  std::string buffer;
  int dataListen = -1;
  for (;;) {
    // One command line.
    size_t lf;
    // Reads in chunks until a line feed is buffered; bytes after it stay for the next command.
    while ((lf = buffer.find('\n')) == std::string::npos) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) goto done;
      char chunk[512];
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    {
      std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The verb is the text before the first space, upper-cased, so "cwd /x" matches CWD.
      const std::string verb = Upper(line.substr(0, line.find(' ')));
      if (verb == options_.verb) {
        ++trickles_;
        // With trickleData, LIST gets a plain 150 and then one listing line per interval on the
        // data connection, until a stop or a failed send. The session then ends without a 226.
        if (options_.trickleData && verb == "LIST") {
          const int data = AcceptData(dataListen);
          if (data < 0 || !SendLine(fd, "150 Here comes the listing")) {
            if (data >= 0) close(data);
            goto done;
          }
          for (int i = 0; Pause(options_.intervalMs); ++i) {
            if (!SendLine(data, "-rw-r--r-- 1 u g 1 Jan 01 2020 f" +
                                    std::to_string(i))) {
              break;
            }
          }
          close(data);
          goto done;
        }
        // Otherwise a multi-line reply is begun (the code followed by a hyphen), and continuation
        // lines follow; its closing line is never sent.
        if (!SendLine(fd, verb == "LIST" ? "150-Listing" : "250-Working")) {
          goto done;
        }
        for (int i = 0; Pause(options_.intervalMs); ++i) {
          if (!SendLine(fd, " still working " + std::to_string(i))) break;
        }
        goto done;
      }
      // The trickling verb is checked first, so a busyVerb equal to verb never gets busy replies.
      // busyAnswered_ is shared by all connections, so busyTimes counts over the peer's life, not
      // per session.
      if (verb == options_.busyVerb &&
          busyAnswered_.load() < options_.busyTimes) {
        ++busyAnswered_;
        if (!SendLine(fd, options_.busyReply)) break;
        // Skips the usual reply for this command.
        continue;
      }
      std::string reply = "500 Unknown command";
      if (verb == "USER") reply = "331 Password please";
      if (verb == "PASS") reply = "230 Logged in";
      if (verb == "TYPE" || verb == "OPTS") reply = "200 OK";
      if (verb == "CWD") reply = "250 OK";
      if (verb == "PWD") reply = "257 \"/\"";
      if (verb == "QUIT") reply = "221 Bye";
      if (verb == "FEAT") {
        if (!SendLine(fd, "211-Features:") || !SendLine(fd, " UTF8")) break;
        reply = "211 End";
      }
      if (verb == "EPSV") {
        if (dataListen >= 0) close(dataListen);
        uint16_t port = 0;
        dataListen = ListenOnLoopback(&port);
        if (options_.closedDataPort) {
          close(dataListen);  // the port stays free: a connect is refused
          dataListen = -1;
        }
        reply = "229 Entering Extended Passive Mode (|||" +
                std::to_string(port) + "|)";
      }
      if (options_.closedDataPort && (verb == "RETR" || verb == "STOR")) {
        // With an empty transferReply the command goes unanswered, and the loop waits for the next
        // line.
        if (options_.transferReply.empty()) continue;
        reply = options_.transferReply;
      }
      // The data connection is read to its end before the 226 is sent, so stored() holds the whole
      // upload by the time the client sees 226.
      if (verb == "STOR" && !options_.closedDataPort) {
        const int data = AcceptData(dataListen);
        if (data < 0 || !SendLine(fd, "150 Ok to send data")) {
          if (data >= 0) close(data);
          break;
        }
        std::string bytes;
        char chunk[4096];
        ssize_t n;
        while ((n = recv(data, chunk, sizeof chunk, 0)) > 0) {
          bytes.append(chunk, static_cast<size_t>(n));
        }
        close(data);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          stored_ = std::move(bytes);
        }
        reply = "226 Transfer complete";
      }
      if (verb == "LIST") {
        const int data = AcceptData(dataListen);
        // The listing is empty: the data connection is accepted and closed at once.
        if (data >= 0) close(data);
        if (!SendLine(fd, "150 Here comes the listing")) break;
        reply = "226 Done";
      }
      // QUIT ends the session after its 221.
      if (!SendLine(fd, reply) || verb == "QUIT") break;
    }
  }
done:
  // The control socket is closed by the thread that called Serve; only the data listener is closed
  // here.
  if (dataListen >= 0) close(dataListen);
}

}  // namespace tessory::testing
