// The command line's stand-in for the dialog: prints the status texts, and
// the messages the engine's threads post (upload progress, failed uploads),
// one line each, on a printing thread of its own so that a poster never
// waits for the terminal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "fs/session/messages.h"

namespace tessory::cli {

class StatusPrinter final : public MessageSink {
 public:
  // Lines go to `out`, which must outlive the printer.
  explicit StatusPrinter(std::ostream& out);
  ~StatusPrinter() override;  // prints what is queued, then ends the thread
  StatusPrinter(const StatusPrinter&) = delete;
  StatusPrinter& operator=(const StatusPrinter&) = delete;

  // Queues one line of text (UTF-8).
  void Print(const std::string& line);
  // Prints what is queued before returning.
  void Flush();

  void PostMessage(uint32_t message, uintptr_t wParam,
                   intptr_t lParam) override;

 private:
  struct Item {
    bool isMessage = false;
    uint32_t message = 0;
    std::string line;
  };
  void Run();
  void Handle(const Item& item);

  std::ostream& out_;
  // mutex_ guards queue_, stopping_ and busy_; a leaf lock (the engine may
  // post while holding its own locks).
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  bool busy_ = false;
  // Printing thread only: the last progress line, so that unchanged
  // percentages are not printed again.
  std::string lastProgress_;
  std::thread thread_;
};

}  // namespace tessory::cli
