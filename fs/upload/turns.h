// Uploads of one name run one at a time, in the order in which their
// handles were cleaned up: an in-place upload downloads the NAS copy, so it
// must see what every earlier close of the name sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessory {

class UploadTurn final {
 public:
  // Takes the next turn of `path` without waiting. Cheap: a cleanup that
  // turns out to upload nothing gives its turn up at once and never waits.
  explicit UploadTurn(const std::u16string& path);
  ~UploadTurn();  // gives the turn up
  UploadTurn(const UploadTurn&) = delete;
  UploadTurn& operator=(const UploadTurn&) = delete;

  // Waits until every earlier turn of the path has been given up.
  void Wait();

 private:
  const std::u16string path_;
  uint64_t ticket_ = 0;
};

// Whether a turn of `path` is held (an upload of it is waiting or running);
// with `tree`, also of any name under it.
bool TurnHeld(const std::u16string& path, bool tree);

// How many turns of `path` are held (taken and not yet given up).
size_t TurnsHeld(const std::u16string& path);

}  // namespace tessory
