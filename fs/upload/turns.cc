/*
 * Uploads of one path run one at a time, in the order their turns were taken. Each path has a
 * queue that counts tickets upward and keeps the set still held. The constructor takes a ticket,
 * Wait blocks until it is the lowest held, and the destructor gives it up and wakes every waiter.
 */
#include "fs/upload/turns.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "fs/session/paths.h"

namespace tessory {
namespace {

struct Turns {
  std::mutex mutex;  // guards byPath; a leaf lock
  std::condition_variable changed;
  struct Queue {
    uint64_t next = 1;
    std::set<uint64_t> held;  // turns taken and not yet given up
  };
  std::map<std::u16string, Queue> byPath;
};

Turns& All() {
  // Never deleted, so turns given up during exit still find it.
  static Turns* turns = new Turns;
  return *turns;
}

}  // namespace

UploadTurn::UploadTurn(const std::u16string& path) : path_(path) {
  Turns& turns = All();
  std::lock_guard<std::mutex> lock(turns.mutex);
  Turns::Queue& queue = turns.byPath[path_];
  ticket_ = queue.next++;
  queue.held.insert(ticket_);
}

UploadTurn::~UploadTurn() {
  Turns& turns = All();
  {
    std::lock_guard<std::mutex> lock(turns.mutex);
    auto it = turns.byPath.find(path_);
    it->second.held.erase(ticket_);
    // An emptied queue is dropped, so its tickets restart at 1.
    if (it->second.held.empty()) turns.byPath.erase(it);
  }
  turns.changed.notify_all();
}

void UploadTurn::Wait() {
  Turns& turns = All();
  std::unique_lock<std::mutex> lock(turns.mutex);
  // The set is ordered: holding tickets 2 and 3, ticket 3 waits until 2 is given up.
  turns.changed.wait(
      lock, [&] { return *turns.byPath.at(path_).held.begin() == ticket_; });
}

bool TurnHeld(const std::u16string& path, bool tree) {
  Turns& turns = All();
  std::lock_guard<std::mutex> lock(turns.mutex);
  if (turns.byPath.count(path) != 0) return true;
  if (!tree) return false;
  auto it = FirstInside(turns.byPath, path);
  return it != turns.byPath.end() && IsWithin(it->first, path);
}

size_t TurnsHeld(const std::u16string& path) {
  Turns& turns = All();
  std::lock_guard<std::mutex> lock(turns.mutex);
  auto it = turns.byPath.find(path);
  return it == turns.byPath.end() ? 0 : it->second.held.size();
}

}  // namespace tessory
