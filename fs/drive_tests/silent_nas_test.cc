// A NAS that accepts connections and never answers: every callback that
// needs it fails within two of the guard's waits, however many wait at once
// and however many logins each would make (a lookup, a re-listing, an open:
// one after the other they took three times as long, and a file created
// through the mount seven times).
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "fs/listing/listing.h"
#include "fs/testing/drive_test_support.h"
#include "testing/silent_peer.h"

namespace tessory {
namespace {

using Clock = std::chrono::steady_clock;

class SilentNasTest : public DriveTest {};

int NoFill(PWIN32_FIND_DATAW, PDOKAN_FILE_INFO) { return 0; }

TEST_F(SilentNasTest, ParallelCallsEachFailWithinTheBound) {
  testing::SilentPeer peer;
  Session().ftpPort = peer.port();
  struct Call {
    const char* what;
    std::function<int()> run;
  };
  const std::vector<Call> calls = {
      {"create a new file",
       [] {
         DOKAN_FILE_INFO info{};
         const int r = Open(u"\\new.txt", GENERIC_WRITE, CREATE_NEW, &info);
         if (r >= 0) Close(u"\\new.txt", &info);
         return r;
       }},
      {"open a file deep down",
       [] {
         DOKAN_FILE_INFO info{};
         const int r =
             Open(u"\\a\\b\\c.txt", GENERIC_READ, OPEN_EXISTING, &info);
         if (r >= 0) Close(u"\\a\\b\\c.txt", &info);
         return r;
       }},
      {"list the root",
       [] {
         DOKAN_FILE_INFO info{};
         return FindFiles(u"\\", NoFill, &info);
       }},
      {"make a folder",
       [] {
         DOKAN_FILE_INFO info{};
         return CreateDirectory(u"\\made", &info);
       }},
  };
  std::vector<int64_t> took(calls.size());
  std::vector<int> results(calls.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < calls.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      results[i] = calls[i].run();
      took[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                    Clock::now() - start)
                    .count();
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_LT(results[i], 0) << calls[i].what;
    // Slack for a loaded machine.
    EXPECT_LT(took[i], 2 * kGuardTimeoutMs + 2000) << calls[i].what;
  }
  peer.CloseAccepted();
}

}  // namespace
}  // namespace tessory
