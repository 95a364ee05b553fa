// What the FUSE operations of one mount share.
#pragma once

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

// One per mount: made by DokanMain before mounting, handed to libfuse as
// its private data, and destroyed after the last request has been served.
// The members other than handles, listed and inodes are set before the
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
