// The inode numbers the drive shows: one per name, from the first time the
// name is seen until it is removed or replaced through the drive, or a look
// at it finds it gone.
//
// libfuse's own numbers (its node ids) last only while the kernel keeps the
// inode cached, and the kernel drops unused inodes whenever it reclaims
// memory; the name's next lookup then gets a new id. Editors compare the
// number between saves (vim writing in place fails with E949), and tools
// that walk trees pair it with the device, so the host hands out numbers of
// its own (use_ino) that do not depend on the kernel's cache.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace tessory::drive_host {

class InodeNumbers final {
 public:
  // The root's number (FUSE's root id).
  static constexpr uint64_t kRoot = 1;

  // The number of the callback name `name` ("\" is the root); a new one,
  // never given before, when the name has none.
  uint64_t NumberOf(const std::u16string& name);
  // A rename through the drive: `to` and the names under it take the
  // numbers of `from` and the names under it; what `to` held is dropped
  // (the replaced file is gone).
  void Move(const std::u16string& from, const std::u16string& to);
  // `name` and the names under it are gone: a later file of that name is
  // another file.
  void Remove(const std::u16string& name);

 private:
  mutable std::mutex mutex_;  // guards the members below; a leaf lock
  std::map<std::u16string, uint64_t> numbers_;
  uint64_t next_ = kRoot + 1;
};

}  // namespace tessory::drive_host
