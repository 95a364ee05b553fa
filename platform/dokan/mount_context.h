// What the FUSE operations of one mount share.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/dokan/attributes.h"
#include "platform/dokan/dokan.h"
#include "platform/dokan/handle_table.h"
#include "platform/dokan/inode_numbers.h"

namespace tessory::drive_host {

// The folders whose listing (FindFiles) has succeeded during this mount.
class ListedFolders final {
 public:
  void Add(const std::u16string& name);
  bool Contains(const std::u16string& name) const;

 private:
  mutable std::mutex mutex_;  // guards names_; a leaf lock
  std::set<std::u16string> names_;
};

// The names libfuse gives files removed while open (it moves such a file
// to a hidden name of its folder, and removes that name after the last
// release): each with the number of the file it stands for. The NAS never
// sees these names: the removal itself is made at once, under the file's
// own name.
class HiddenNames final {
 public:
  // libfuse's names of this kind (".fuse_hidden" and 16 hex digits): the
  // host's alone, never sent to the NAS.
  static bool IsHiddenName(const std::u16string& name);

  void Add(const std::u16string& name, uint64_t inode);
  // The file's number; false when `name` stands for no removed file.
  bool Find(const std::u16string& name, uint64_t* inode) const;
  bool Remove(const std::u16string& name);

 private:
  mutable std::mutex mutex_;  // guards inodes_; a leaf lock
  std::map<std::u16string, uint64_t> inodes_;
};

// One per mount: made by DokanMain before mounting, handed to libfuse as
// its private data, and destroyed after the last request has been served.
// The members other than handles, listed, inodes and hidden are set before the
// mount and only read afterwards.
struct MountContext {
  PDOKAN_OPTIONS options = nullptr;
  PDOKAN_OPERATIONS operations = nullptr;
  Owner owner{};
  // Reported for the times a callback leaves unwritten (the root's).
  FILETIME mountTime{};
  HandleTable handles;
  ListedFolders listed;
  InodeNumbers inodes;
  HiddenNames hidden;
};

// The mount whose request the calling worker thread is serving.
MountContext& CurrentMount();

// The requesting process of the current request; 0 when the kernel names
// none.
ULONG RequestingProcess();

// A zeroed record for a request without an open handle: the options and
// the requesting process filled in.
DOKAN_FILE_INFO RequestInfo(const MountContext& mount);

}  // namespace tessory::drive_host
