#include "platform/dokan/operations.h"
#include "platform/dokan/operations_internal.h"

namespace tessory::drive_host {

namespace {

void* Init(fuse_conn_info* connection, fuse_config* config) {
  // O_TRUNC arrives with the open, so it becomes TRUNCATE_EXISTING or
  // CREATE_ALWAYS instead of a later change of length.
  if (connection->capable & FUSE_CAP_ATOMIC_O_TRUNC) {
    connection->want |= FUSE_CAP_ATOMIC_O_TRUNC;
  }
  // Every listing carries the attributes of its entries: hand them over
  // with every read of a folder, not only the first.
  if (connection->capable & FUSE_CAP_READDIRPLUS) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  }
  // Writes reach the callbacks as they are made, in the writer's order.
  connection->want &= ~(FUSE_CAP_WRITEBACK_CACHE | FUSE_CAP_SPLICE_READ);

  config->entry_timeout = kEntryTimeoutSeconds;
  config->attr_timeout = kAttributeTimeoutSeconds;
  config->negative_timeout = kNegativeTimeoutSeconds;
  // Inode numbers are the host's own (InodeNumbers): libfuse's last only
  // while the kernel keeps the inode cached.
  config->use_ino = 1;
  // An unlink of an open file becomes a rename to a hidden name, which
  // keeps a path for the node: fstat of a descriptor whose name was removed
  // (a GETATTR without a file handle) then reaches GetAttributes instead of
  // failing in libfuse with ESTALE. The host turns that rename into the
  // removal of the file's own name (Rename, HiddenNames).
  config->hard_remove = 0;
  // Requests on a handle whose name was removed still arrive (with the name
  // the handle was opened under).
  config->nullpath_ok = 1;
  config->kernel_cache = 0;
  config->auto_cache = 0;
  config->direct_io = 0;
  return fuse_get_context()->private_data;
}

fuse_operations MakeOperations() {
  fuse_operations operations{};
  operations.init = Init;
  operations.getattr = GetAttributes;
  operations.mkdir = MakeFolder;
  operations.unlink = Unlink;
  operations.rmdir = RemoveFolder;
  operations.rename = Rename;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.utimens = SetTimes;
  operations.statfs = StatFileSystem;
  operations.create = Create;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.fsync = Fsync;
  operations.release = Release;
  operations.opendir = OpenFolder;
  operations.readdir = ReadFolder;
  operations.releasedir = ReleaseFolder;
  return operations;
}

}  // namespace

const fuse_operations& HostOperations() {
  static const fuse_operations operations = MakeOperations();
  return operations;
}

}  // namespace tessory::drive_host
