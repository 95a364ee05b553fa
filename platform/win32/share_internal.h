// Share modes and delete-on-close between the handles of this process.
//
// Windows checks, at every open, the data access of the new handle against
// the share modes of the handles already open on the same file, and the new
// share mode against their access. Linux has no such check, so the layer
// keeps one record per open file (device and inode) and checks here.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/win32/types.h"

namespace tessory::win32 {

struct FileIdentity {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileIdentity&) const = default;
};

// The part of an open that takes part in share checks. An open with none of
// the three accesses (attributes only) is never refused and refuses nothing.
struct ShareClaim {
  bool read = false;    // read or execute data
  bool write = false;   // write or append data
  bool remove = false;  // delete or rename (DELETE access)
  DWORD shareMode = 0;  // FILE_SHARE_* bits the handle allows others

  bool TakesPart() const { return read || write || remove; }
};

// Records a new handle on `file`, or returns false (nothing recorded) when
// `claim` conflicts with the handles already recorded. `deletePath`, when not
// empty, marks the file for removal when its last handle is released;
// `folder` says whether that removal is an rmdir.
bool AcquireShare(const FileIdentity& file, const ShareClaim& claim,
                  const std::string& deletePath, bool folder);

// Forgets one handle recorded with the same `claim`. When it was the last
// handle of a file marked for removal, the file is removed, provided its path
// still names the same file.
void ReleaseShare(const FileIdentity& file, const ShareClaim& claim);

// Whether a delete or rename of `file` (which Windows does through a handle
// with DELETE access, sharing everything) is allowed by the open handles.
bool ShareAllowsRemoval(const FileIdentity& file);

// A file marked for removal was renamed to `newPath` (absolute).
void ShareFileRenamed(const FileIdentity& file, const std::string& newPath);

}  // namespace tessory::win32
