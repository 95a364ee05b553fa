// A loopback FTP peer that logs anyone in and answers the few commands a
// client sends, until one chosen command: there it starts a reply (or, for
// LIST, the listing's data) and sends one more line at a fixed interval,
// never ending it. A server that trickles like this is alive — every single
// wait of the client sees progress — yet never finishes.
//
// It can also hand out data ports where nothing listens, answering the
// transfer that was to use one with a chosen reply or with silence.
//
// Names are listed with LIST (FEAT offers no MLST). Each connection is
// served on a thread of its own; the destructor closes them all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessory::testing {

struct TrickleOptions {
  // The command whose answer trickles ("TYPE", "CWD", "LIST", ...).
  std::string verb = "CWD";
  // For LIST: the reply is a plain 150 and the listing's lines trickle.
  bool trickleData = false;
  int intervalMs = 100;
  // EPSV names a port where nothing listens; RETR and STOR are then
  // answered with `transferReply` at once, or with nothing when it is empty.
  bool closedDataPort = false;
  std::string transferReply;
  // The first `busyTimes` commands of this verb ("EPSV", "LIST", "STOR") are
  // answered `busyReply`, by default as a server whose passive ports ran out
  // for a moment; later ones as usual.
  std::string busyVerb;
  int busyTimes = 0;
  std::string busyReply = "425 Address already in use";
};

class TricklingPeer final {
 public:
  // Listens on 127.0.0.1 at a free port. Throws std::runtime_error when it
  // cannot.
  explicit TricklingPeer(TrickleOptions options);
  ~TricklingPeer();
  TricklingPeer(const TricklingPeer&) = delete;
  TricklingPeer& operator=(const TricklingPeer&) = delete;

  uint16_t port() const { return port_; }
  // How many times the chosen command has come so far.
  int trickles() const { return trickles_.load(); }
  // How many busy replies were sent so far (TrickleOptions::busyTimes).
  int busyAnswered() const { return busyAnswered_.load(); }
  // The bytes of the last store the peer took (STOR is taken whole: 150,
  // the data to its end, 226).
  std::string stored() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  // Sends `line` CR LF; false when the client has gone or the peer stops.
  bool SendLine(int fd, const std::string& line);
  // The client's data connection, or -1 when the peer stops first.
  int AcceptData(int listenFd);
  // Waits `ms`; false when the peer stops meanwhile.
  bool Pause(int ms);

  const TrickleOptions options_;
  int listenFd_ = -1;
  int stopFd_ = -1;  // an eventfd, readable once the peer stops
  uint16_t port_ = 0;
  std::atomic<int> trickles_{0};
  std::atomic<int> busyAnswered_{0};
  // Guards threads_ and stored_. Leaf lock.
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;  // one per connection; joined at the end
  std::string stored_;
  std::thread acceptor_;
};

}  // namespace tessory::testing
