// A set of servers (user@host:port) that showed some fact about themselves
// for the life of the process: one that refused SITE CHMOD as a command, one
// that answered a passive port asked ahead unexpectedly. Any thread may use
// it; its mutex is a leaf, taken under a connection's.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace tessory::ftp {

class ServerSet final {
 public:
  bool Has(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    return servers_.count(server) != 0;
  }
  void Add(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    servers_.insert(server);
  }

 private:
  std::mutex mutex_;  // guards servers_; a leaf
  std::set<std::string> servers_;
};

}  // namespace tessory::ftp
