// The host's state of each open handle and of the requests made on it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dokan/dokan.h"

namespace tessory::drive_host {

// One entry of a folder listing as the kernel is given it.
struct ListedEntry {
  std::string name;
  struct stat st;
  bool withAttributes;  // st is complete, not only the type
};

// One handle from open/opendir/create until release/releasedir. Its
// address is the FUSE file handle, and its DOKAN_FILE_INFO is the record
// the callbacks see for it all that time.
class HostHandle final {
 public:
  HostHandle(std::u16string name, uint64_t inode, const DOKAN_FILE_INFO& info)
      : name_(std::move(name)), inode_(inode), info_(info) {}
  HostHandle(const HostHandle&) = delete;
  HostHandle& operator=(const HostHandle&) = delete;

  // The name the handle was opened under; used when FUSE has no path for
  // a request (the name was removed while open).
  const std::u16string& name() const { return name_; }
  // The inode number of what was opened, which it keeps through renames and
  // removals while open (fstat shows it).
  uint64_t inode() const { return inode_; }

  // The record itself, for release, when no other request on the handle
  // can run any more.
  DOKAN_FILE_INFO* released_info() { return &info_; }

  // A folder handle's latest listing, which the kernel reads in pieces.
  // Guarded by listing_mutex(), which is held while the folder is listed:
  // it comes before the handle's own lock (a HandleRequest's), the mount's
  // ListedFolders lock and its InodeNumbers lock.
  std::vector<ListedEntry>& listing() { return listing_; }
  std::mutex& listing_mutex() { return listingMutex_; }

 private:
  friend class HandleRequest;

  const std::u16string name_;
  const uint64_t inode_;
  std::mutex mutex_;  // guards info_ between requests; a leaf lock
  DOKAN_FILE_INFO info_;
  std::mutex listingMutex_;
  std::vector<ListedEntry> listing_;  // guarded by listingMutex_
};

// The record one request on an open handle hands to the callbacks: a copy
// of the handle's record naming the requesting process, so that reads and
// writes on one handle can run at the same time. The fields a callback may
// change (Context, IsDirectory, DeleteOnClose) are copied back to the
// handle when the request ends, where the callback changed them.
class HandleRequest final {
 public:
  // processId 0 (the kernel names no process for some requests) keeps the
  // process that opened the handle.
  HandleRequest(HostHandle& handle, ULONG processId);
  ~HandleRequest();
  HandleRequest(const HandleRequest&) = delete;
  HandleRequest& operator=(const HandleRequest&) = delete;

  DOKAN_FILE_INFO* info() { return &copy_; }

 private:
  HostHandle& handle_;
  DOKAN_FILE_INFO before_;
  DOKAN_FILE_INFO copy_;
};

// The handles of one mount that the kernel has not released yet.
class HandleTable final {
 public:
  HostHandle* Add(std::unique_ptr<HostHandle> handle);
  // Takes the handle out of the table; null for an unknown one.
  std::shared_ptr<HostHandle> Remove(HostHandle* handle);
  // A handle open on the file numbered `inode`; null when none is.
  std::shared_ptr<HostHandle> FindByInode(uint64_t inode);
  // Frees every handle left (the mount ended while they were open);
  // returns how many there were.
  size_t Clear();

 private:
  std::mutex mutex_;  // guards handles_; a leaf lock
  std::unordered_map<HostHandle*, std::shared_ptr<HostHandle>> handles_;
};

}  // namespace tessory::drive_host
