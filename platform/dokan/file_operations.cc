// The FUSE requests on open handles: open and create, read and write,
// flush, release, and the folder listing.
#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/dokan/attributes.h"
#include "platform/dokan/open_flags.h"
#include "platform/dokan/operations_internal.h"
#include "platform/dokan/result_translation.h"
#include "platform/win32/text.h"

namespace tessory::drive_host {

namespace {

int OpenHandle(const char* path, int flags, fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  const CreateRequest request = CreateRequestFromFlags(flags);
  DOKAN_FILE_INFO info = RequestInfo(mount);
  const int result =
      CallCreateFile(mount, name, request.desiredAccess,
                     request.creationDisposition, FILE_ATTRIBUTE_NORMAL, &info);
  if (result != 0) return result;
  // O_APPEND needs nothing here: without a write-back cache the kernel
  // places every append at its own idea of the end of the file (the size
  // it last learnt, advanced by each write) and hands that offset on.
  const uint64_t inode = mount.inodes.NumberOf(name);
  fi->fh = reinterpret_cast<uint64_t>(mount.handles.Add(
      std::make_unique<HostHandle>(std::move(name), inode, info)));
  return 0;
}

int ReleaseHandle(const char* path, fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  std::shared_ptr<HostHandle> handle = mount.handles.Remove(HandleOf(fi));
  if (handle == nullptr) return 0;
  CallCleanupAndClose(mount, NameFor(path, *handle), handle->released_info());
  return 0;
}

// Collects a listing of the folder `folder` for the kernel's reads of it.
class ListingCollector final : public EntrySink {
 public:
  ListingCollector(std::vector<ListedEntry>* listing, MountContext& mount,
                   const std::u16string& folder)
      : listing_(listing), mount_(mount), folder_(folder) {}

  void Add(const WIN32_FIND_DATAW& entry) override {
    ListedEntry listed;
    if (!EntryNameFromFindData(entry, &listed.name)) return;
    StatFromFindData(entry, mount_.owner, &listed.st);
    listed.st.st_ino = mount_.inodes.NumberOf(
        ChildName(folder_, Terminated(entry.cFileName, MAX_PATH)));
    listed.withAttributes = true;
    listing_->push_back(std::move(listed));
  }

 private:
  std::vector<ListedEntry>* const listing_;
  MountContext& mount_;
  const std::u16string& folder_;
};

ListedEntry FolderEntry(const char* name, uint64_t inode) {
  ListedEntry entry{name, {}, false};
  entry.st.st_mode = S_IFDIR;
  entry.st.st_ino = inode;
  return entry;
}

}  // namespace

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int result = OpenHandle(path, fi->flags | O_CREAT, fi);
  // The kernel asks to create only a name its look-up did not find, and has
  // already taken the umask off the mode. A mode other than the one a new
  // file shows (git's executables, a private 0600 file) is given to it as a
  // chmod would; one without the owner's write bit is left to the program's
  // own chmod, so that the handle just opened for writing keeps working.
  constexpr mode_t kNewFileMode = 0644;
  const mode_t asked = mode & 07777;
  if (result == 0 && asked != kNewFileMode && (asked & S_IWUSR) != 0) {
    ChangeMode(path, asked, fi);
  }
  return result;
}

int Open(const char* path, fuse_file_info* fi) {
  return OpenHandle(path, fi->flags, fi);
}

int Read(const char* path, char* buffer, size_t size, off_t offset,
         fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  if (mount.operations->ReadFile == nullptr) return -ENOSYS;
  HostHandle* handle = HandleOf(fi);
  const std::u16string name = NameFor(path, *handle);
  HandleRequest request(*handle, RequestingProcess());
  // The kernel reads a short answer as the end of the file, so a callback
  // that answers part of a range is asked again for the rest.
  size_t done = 0;
  while (done < size) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<size_t>(size - done, std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    const int result = FuseResult(mount.operations->ReadFile(
        name.c_str(), buffer + done, wanted, &got,
        static_cast<LONGLONG>(offset + done), request.info()));
    if (result != 0) return done > 0 ? static_cast<int>(done) : result;
    if (got == 0) break;
    done += std::min<DWORD>(got, wanted);
  }
  return static_cast<int>(done);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset,
          fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  if (mount.operations->WriteFile == nullptr) return -ENOSYS;
  HostHandle* handle = HandleOf(fi);
  const std::u16string name = NameFor(path, *handle);
  HandleRequest request(*handle, RequestingProcess());
  size_t done = 0;
  while (done < size) {
    const DWORD wanted = static_cast<DWORD>(
        std::min<size_t>(size - done, std::numeric_limits<DWORD>::max()));
    DWORD written = 0;
    const int result = FuseResult(mount.operations->WriteFile(
        name.c_str(), buffer + done, wanted, &written,
        static_cast<LONGLONG>(offset + done), request.info()));
    if (result != 0) return done > 0 ? static_cast<int>(done) : result;
    if (written == 0) break;
    done += std::min<DWORD>(written, wanted);
  }
  // A write that took nothing is a failure, not a success of 0 bytes.
  if (done == 0 && size > 0) return -EIO;
  return static_cast<int>(done);
}

// close(2) and fsync(2) wait for this request (release comes after close
// has returned): the callbacks send a written file to its storage here, so
// that a failure is the program's error of close or fsync.
// An fsync is the same request marked SynchronousIo: the callbacks may
// let a close return before the file reaches its storage, never an fsync.
int FlushOrSync(const char* path, fuse_file_info* fi, bool sync) {
  MountContext& mount = CurrentMount();
  if (mount.operations->FlushFileBuffers == nullptr) return 0;
  HostHandle* handle = HandleOf(fi);
  const std::u16string name = NameFor(path, *handle);
  HandleRequest request(*handle, RequestingProcess());
  request.info()->SynchronousIo = sync ? 1 : 0;
  return FuseResult(
      mount.operations->FlushFileBuffers(name.c_str(), request.info()));
}

int Flush(const char* path, fuse_file_info* fi) {
  return FlushOrSync(path, fi, false);
}

int Fsync(const char* path, int, fuse_file_info* fi) {
  return FlushOrSync(path, fi, true);
}

int Release(const char* path, fuse_file_info* fi) {
  return ReleaseHandle(path, fi);
}

int OpenFolder(const char* path, fuse_file_info* fi) {
  MountContext& mount = CurrentMount();
  std::u16string name;
  if (!CallbackNameFromPath(path, &name)) return -EINVAL;
  DOKAN_FILE_INFO info = RequestInfo(mount);
  const int result = CallOpenDirectory(mount, name, &info);
  if (result != 0) return result;
  const uint64_t inode = mount.inodes.NumberOf(name);
  fi->fh = reinterpret_cast<uint64_t>(mount.handles.Add(
      std::make_unique<HostHandle>(std::move(name), inode, info)));
  return 0;
}

int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t filler,
               off_t offset, fuse_file_info* fi, fuse_readdir_flags) {
  MountContext& mount = CurrentMount();
  HostHandle* handle = HandleOf(fi);
  std::lock_guard<std::mutex> lock(handle->listing_mutex());
  std::vector<ListedEntry>& listing = handle->listing();
  // The kernel reads a folder in pieces, each starting at the offset the
  // previous one ended with; offset 0 is a new (or rewound) reading and
  // lists the folder again. One listing is one FindFiles.
  if (offset == 0) {
    listing.clear();
    const std::u16string name = NameFor(path, *handle);
    listing.push_back(FolderEntry(".", mount.inodes.NumberOf(name)));
    listing.push_back(
        FolderEntry("..", mount.inodes.NumberOf(ParentName(name))));
    HandleRequest request(*handle, RequestingProcess());
    ListingCollector collector(&listing, mount, name);
    const int result = ListFolder(mount, name, request.info(), collector);
    if (result != 0) return result;
  }
  // Entries carry their own offsets, and with them their attributes: this
  // is what lets libfuse hand the kernel complete entries, so that `ls -l`
  // costs no request per name.
  for (size_t i = static_cast<size_t>(offset); i < listing.size(); ++i) {
    const ListedEntry& entry = listing[i];
    const auto flags = entry.withAttributes
                           ? FUSE_FILL_DIR_PLUS
                           : static_cast<fuse_fill_dir_flags>(0);
    if (filler(buffer, entry.name.c_str(), &entry.st, static_cast<off_t>(i + 1),
               flags) != 0) {
      break;
    }
  }
  return 0;
}

int ReleaseFolder(const char* path, fuse_file_info* fi) {
  return ReleaseHandle(path, fi);
}

}  // namespace tessory::drive_host
