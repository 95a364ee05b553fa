// A set of servers (user@host:port) that showed some fact about themselves:
// one that refused SITE CHMOD as a command, one that answered a passive port
// asked ahead unexpectedly. Known until ForgetServerFacts (a new connection
// of the drive: another server may listen at the same address by then). Any
// thread may use it; its mutex is a leaf, taken under a connection's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace tessory::ftp {

// Bumped by ForgetServerFacts: what every set knew is forgotten.
inline std::atomic<uint64_t> serverFactsEra{0};

inline void ForgetServerFacts() { serverFactsEra.fetch_add(1); }

class ServerSet final {
 public:
  bool Has(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    Renew();
    return servers_.count(server) != 0;
  }
  void Add(const std::string& server) {
    std::lock_guard<std::mutex> lock(mutex_);
    Renew();
    servers_.insert(server);
  }

 private:
  void Renew() {
    const uint64_t era = serverFactsEra.load();
    if (era == era_) return;
    era_ = era;
    servers_.clear();
  }

  std::mutex mutex_;  // guards servers_ and era_; a leaf
  std::set<std::string> servers_;
  uint64_t era_ = 0;
};

}  // namespace tessory::ftp
