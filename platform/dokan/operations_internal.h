// The FUSE operations, in the files that hold them, and what they share.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

#include "platform/dokan/call_sequences.h"
#include "platform/dokan/fuse_api.h"
#include "platform/dokan/handle_table.h"
#include "platform/dokan/mount_context.h"
#include "platform/dokan/names.h"

namespace tessory::drive_host {

// name_operations.cc: requests on a name.
int GetAttributes(const char* path, struct stat* st, fuse_file_info* fi);
int MakeFolder(const char* path, mode_t mode);
int Unlink(const char* path);
int RemoveFolder(const char* path);
int Rename(const char* from, const char* to, unsigned int flags);
int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi);
int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi);
int Truncate(const char* path, off_t size, fuse_file_info* fi);
int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi);
int StatFileSystem(const char* path, struct statvfs* st);

// file_operations.cc: requests on open handles of files and folders.
int Create(const char* path, mode_t mode, fuse_file_info* fi);
int Open(const char* path, fuse_file_info* fi);
int Read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info* fi);
int Write(const char* path, const char* buffer, size_t size, off_t offset,
          fuse_file_info* fi);
int Flush(const char* path, fuse_file_info* fi);
int Fsync(const char* path, int dataOnly, fuse_file_info* fi);
int Release(const char* path, fuse_file_info* fi);
int OpenFolder(const char* path, fuse_file_info* fi);
int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t filler,
               off_t offset, fuse_file_info* fi, fuse_readdir_flags flags);
int ReleaseFolder(const char* path, fuse_file_info* fi);

inline HostHandle* HandleOf(const fuse_file_info* fi) {
  return reinterpret_cast<HostHandle*>(fi->fh);
}

// The name a request on an open handle is made under: its current path,
// or the name it was opened under when the kernel has no path for it any
// more (removed while open).
inline std::u16string NameFor(const char* path, const HostHandle& handle) {
  std::u16string name;
  if (path != nullptr && CallbackNameFromPath(path, &name)) return name;
  return handle.name();
}

// Runs body(mount, name, info) on the request's open handle when the kernel
// names one, else on the name opened for this request only, with `access`
// and `disposition`, as Windows opens a name to change it.
template <typename Body>
int OnHandleOrName(const char* path, fuse_file_info* fi, DWORD access,
                   DWORD disposition, Body body) {
  MountContext& mount = CurrentMount();
  if (fi != nullptr && fi->fh != 0) {
    HostHandle* handle = HandleOf(fi);
    const std::u16string name = NameFor(path, *handle);
    HandleRequest request(*handle, RequestingProcess());
    return body(mount, name, request.info());
  }
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  ScopedOpen open(mount, name, access, disposition, /*isDirectory=*/false);
  if (open.result() != 0) return open.result();
  return body(mount, name, open.info());
}

}  // namespace tessory::drive_host
