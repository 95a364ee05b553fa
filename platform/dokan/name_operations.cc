// The FUSE requests that name a file or folder: each opens the name the way
// Windows would, asks or changes it, and closes it again.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>

#include "platform/dokan/attributes.h"
#include "platform/dokan/operations_internal.h"
#include "platform/dokan/result_translation.h"
#include "platform/win32/file.h"

namespace tessory::drive_host {

namespace {

class EntryCounter final : public EntrySink {
 public:
  void Add(const WIN32_FIND_DATAW& entry) override {
    std::string name;
    if (EntryNameFromFindData(entry, &name)) ++count_;
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

// The FILETIME for one of utimensat's times; null for UTIME_OMIT.
const FILETIME* RequestedTime(const timespec& time, FILETIME* storage) {
  if (time.tv_nsec == UTIME_OMIT) return nullptr;
  timespec value = time;
  if (time.tv_nsec == UTIME_NOW) clock_gettime(CLOCK_REALTIME, &value);
  *storage = FileTimeFromTimespec(value);
  return storage;
}

// The attributes of the file `handle` has open, as `name`.
int StatOfHandle(MountContext& mount, HostHandle& handle,
                 const std::u16string& name, struct stat* st) {
  HandleRequest request(handle, RequestingProcess());
  BY_HANDLE_FILE_INFORMATION information;
  const int result =
      QueryInformation(mount, name, request.info(), &information);
  if (result != 0) return result;
  StatFromFileInformation(information, mount.owner, st);
  ApplyShownMode(mount, name, request.info(), st);
  st->st_ino = handle.inode();
  return 0;
}

// Removes the file `name`, as Windows does: an open for deletion, the
// delete agreed to, the handle closed.
int RemoveFileName(MountContext& mount, const std::u16string& name);

}  // namespace

int GetAttributes(const char* path, struct stat* st, fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  if (fi != nullptr && fi->fh != 0) {
    HostHandle* handle = HandleOf(fi);
    return StatOfHandle(mount, *handle, NameFor(path, *handle), st);
  }
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  if (HiddenNames::IsHiddenName(name)) {
    // A file removed while open (fstat of its descriptor) is answered by
    // one of its handles; any other name of the kind is free, which is all
    // libfuse asks when it picks one.
    uint64_t inode = 0;
    if (!mount.hidden.Find(name, &inode)) return -ENOENT;
    const std::shared_ptr<HostHandle> handle = mount.handles.FindByInode(inode);
    if (handle == nullptr) return -ENOENT;
    return StatOfHandle(mount, *handle, handle->name(), st);
  }
  const int result = StatByName(mount, name, st);
  if (result == 0) {
    st->st_ino = mount.inodes.NumberOf(name);
  } else if (result == -ENOENT) {
    // Gone from the NAS (by another hand): a file of that name that comes
    // later is another file.
    mount.inodes.Remove(name);
  }
  return result;
}

int MakeFolder(const char* path, mode_t) {
  MountContext& mount = CurrentMount();
  if (mount.operations->CreateDirectory == nullptr) return -ENOSYS;
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  DOKAN_FILE_INFO info = RequestInfo(mount);
  info.IsDirectory = 1;
  const int result =
      FuseResult(mount.operations->CreateDirectory(name.c_str(), &info));
  // Creating a folder on Windows opens it; the handle is closed at once.
  if (result == 0) CallCleanupAndClose(mount, name, &info);
  // A folder just made holds nothing: a name missing in it needs no listing.
  if (result == 0) mount.listed.Add(name);
  return result;
}

int Unlink(const char* path) {
  MountContext& mount = CurrentMount();
  if (mount.operations->DeleteFile == nullptr) return -ENOSYS;
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  // libfuse removes the hidden name of a file removed while open after its
  // last release; the file itself went at the removal.
  if (mount.hidden.Remove(name)) return 0;
  return RemoveFileName(mount, name);
}

namespace {

int RemoveFileName(MountContext& mount, const std::u16string& name) {
  ScopedOpen open(mount, name, DELETE, OPEN_EXISTING, /*isDirectory=*/false);
  if (open.result() != 0) return open.result();
  int result =
      FuseResult(mount.operations->DeleteFile(name.c_str(), open.info()));
  if (result != 0) return result;
  // DeleteFile only agrees; the file goes at Cleanup.
  open.info()->DeleteOnClose = 1;
  result = open.Close();
  if (result == 0) mount.inodes.Remove(name);
  return result;
}

}  // namespace

int RemoveFolder(const char* path) {
  MountContext& mount = CurrentMount();
  if (mount.operations->DeleteDirectory == nullptr) return -ENOSYS;
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  ScopedOpen open(mount, name, DELETE, OPEN_EXISTING, /*isDirectory=*/true);
  if (open.result() != 0) return open.result();
  // rmdir never removes contents, but DeleteDirectory may agree to a folder
  // that still holds names (the drive's deletes a whole tree at Cleanup):
  // the host lists the folder first.
  EntryCounter entries;
  int result = ListFolder(mount, name, open.info(), entries);
  if (result != 0) return result;
  if (entries.count() != 0) return -ENOTEMPTY;
  result =
      FuseResult(mount.operations->DeleteDirectory(name.c_str(), open.info()));
  if (result != 0) return result;
  open.info()->DeleteOnClose = 1;
  result = open.Close();
  if (result == 0) mount.inodes.Remove(name);
  return result;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  MountContext& mount = CurrentMount();
  if (mount.operations->MoveFile == nullptr) return -ENOSYS;
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    return -EINVAL;
  }
  std::u16string oldName;
  std::u16string newName;
  if (!CallbackNameFromPath(from, &oldName) ||
      !CallbackNameFromPath(to, &newName)) {
    return -EINVAL;
  }
  // libfuse moves a file removed while open (or replaced by a rename while
  // open) to a hidden name of its folder: the file is removed under its own
  // name at once (its handles keep all of it until they close), and the
  // hidden name stays the host's alone. (libfuse may ask this just as the
  // last handle is released: the removal is the same.)
  if (HiddenNames::IsHiddenName(newName) && flags == 0) {
    const uint64_t inode = mount.inodes.NumberOf(oldName);
    const int result = RemoveFileName(mount, oldName);
    if (result == 0) mount.hidden.Add(newName, inode);
    return result;
  }
  // A folder moved onto a folder that still holds names is refused as on
  // every Linux file system; only an empty one may be replaced.
  struct stat source {};
  struct stat target {};
  if (StatByName(mount, oldName, &source) == 0 && S_ISDIR(source.st_mode) &&
      StatByName(mount, newName, &target) == 0 && S_ISDIR(target.st_mode)) {
    ScopedOpen folder(mount, newName, GENERIC_READ, OPEN_EXISTING,
                      /*isDirectory=*/true);
    if (folder.result() != 0) return folder.result();
    EntryCounter entries;
    if (int listed = ListFolder(mount, newName, folder.info(), entries)) {
      return listed;
    }
    if (entries.count() != 0) return -ENOTEMPTY;
  }
  ScopedOpen open(mount, oldName, DELETE, OPEN_EXISTING,
                  /*isDirectory=*/false);
  if (open.result() != 0) return open.result();
  const BOOL replace = (flags & RENAME_NOREPLACE) ? FALSE : TRUE;
  const int result = FuseResult(mount.operations->MoveFile(
      oldName.c_str(), newName.c_str(), replace, open.info()));
  // The file keeps its number under the new name (an editor's save through
  // a temporary file shows the number of that file from now on).
  if (result == 0) mount.inodes.Move(oldName, newName);
  return result;
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* fi) {
  if (CurrentMount().operations->SetFileAttributes == nullptr) return -ENOSYS;
  return OnHandleOrName(
      path, fi, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
      [mode](MountContext& mount, const std::u16string& name,
             DOKAN_FILE_INFO* info) {
        BY_HANDLE_FILE_INFORMATION current;
        const int result = QueryInformation(mount, name, info, &current);
        if (result != 0) return result;
        const DWORD attributes =
            AttributesForMode(current.dwFileAttributes, mode);
        const int set = FuseResult(mount.operations->SetFileAttributes(
            name.c_str(), attributes, info));
        if (set != 0 || mount.operations->SetFileSecurity == nullptr) {
          return set;
        }
        // The whole mode, as the access list of a security record: the
        // read-only attribute carries only the write bits.
        PosixFileSecurity security{};
        security.revision = 1;
        security.control = SE_SELF_RELATIVE;
        security.present = DACL_SECURITY_INFORMATION;
        security.ownerUid = mount.owner.uid;
        security.groupGid = mount.owner.gid;
        security.mode = mode & 07777;
        ULONG asked = DACL_SECURITY_INFORMATION;
        return FuseResult(mount.operations->SetFileSecurity(
            name.c_str(), &asked, &security, sizeof security, info));
      });
}

int ChangeOwner(const char*, uid_t uid, gid_t gid, fuse_file_info*) {
  // Every name belongs to the mounting user; only that owner is accepted.
  const Owner owner = CurrentMount().owner;
  const bool sameUser = uid == static_cast<uid_t>(-1) || uid == owner.uid;
  const bool sameGroup = gid == static_cast<gid_t>(-1) || gid == owner.gid;
  return sameUser && sameGroup ? 0 : -EPERM;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (CurrentMount().operations->SetEndOfFile == nullptr) return -ENOSYS;
  // Emptying a file by name opens it with TRUNCATE_EXISTING, as a Windows
  // program empties a file: the callbacks learn that the whole content is
  // replaced, which a later length alone does not tell them.
  const DWORD disposition = size == 0 ? TRUNCATE_EXISTING : OPEN_EXISTING;
  return OnHandleOrName(path, fi, GENERIC_WRITE | FILE_WRITE_DATA, disposition,
                        [size](MountContext& mount, const std::u16string& name,
                               DOKAN_FILE_INFO* info) {
                          return FuseResult(mount.operations->SetEndOfFile(
                              name.c_str(), size, info));
                        });
}

int SetTimes(const char* path, const timespec times[2], fuse_file_info* fi) {
  if (CurrentMount().operations->SetFileTime == nullptr) return -ENOSYS;
  const timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  if (times == nullptr) times = now;
  FILETIME accessStorage;
  FILETIME writeStorage;
  const FILETIME* access = RequestedTime(times[0], &accessStorage);
  const FILETIME* write = RequestedTime(times[1], &writeStorage);
  return OnHandleOrName(
      path, fi, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
      [access, write](MountContext& mount, const std::u16string& name,
                      DOKAN_FILE_INFO* info) {
        return FuseResult(mount.operations->SetFileTime(name.c_str(), nullptr,
                                                        access, write, info));
      });
}

int StatFileSystem(const char*, struct statvfs* st) {
  MountContext& mount = CurrentMount();
  DOKAN_FILE_INFO info = RequestInfo(mount);
  ULONGLONG freeForCaller = 0;
  ULONGLONG total = 0;
  ULONGLONG totalFree = 0;
  if (mount.operations->GetDiskFreeSpace != nullptr) {
    const int result = FuseResult(mount.operations->GetDiskFreeSpace(
        &freeForCaller, &total, &totalFree, &info));
    if (result != 0) return result;
  }
  DWORD serial = 0;
  DWORD maximumComponentLength = 255;
  if (mount.operations->GetVolumeInformation != nullptr) {
    WCHAR volumeName[MAX_PATH + 1] = {};
    WCHAR fileSystemName[MAX_PATH + 1] = {};
    DWORD fileSystemFlags = 0;
    const int result = FuseResult(mount.operations->GetVolumeInformation(
        volumeName, MAX_PATH + 1, &serial, &maximumComponentLength,
        &fileSystemFlags, fileSystemName, MAX_PATH + 1, &info));
    if (result != 0) return result;
  }
  constexpr unsigned long kBlockSize = 4096;
  memset(st, 0, sizeof(*st));
  st->f_bsize = kBlockSize;
  st->f_frsize = kBlockSize;
  st->f_blocks = total / kBlockSize;
  st->f_bfree = totalFree / kBlockSize;
  st->f_bavail = freeForCaller / kBlockSize;
  st->f_fsid = serial;
  // Linux programs take no name longer than NAME_MAX (255 bytes), which is
  // also the longest the drive's callbacks take in every folder.
  st->f_namemax = std::min<DWORD>(maximumComponentLength, NAME_MAX);
  return 0;
}

}  // namespace tessory::drive_host
