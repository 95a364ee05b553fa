// The callback sequences that several FUSE operations share: a name opened
// for the length of one request, the information query, the listing.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/dokan/mount_context.h"

namespace tessory::drive_host {

// CreateFile with every share mode; 0 (also for the positive 183, "opened
// an existing file") or -errno.
int CallCreateFile(const MountContext& mount, const std::u16string& name,
                   DWORD desiredAccess, DWORD creationDisposition,
                   DWORD flagsAndAttributes, DOKAN_FILE_INFO* info);
// OpenDirectory; 0 or -errno.
int CallOpenDirectory(const MountContext& mount, const std::u16string& name,
                      DOKAN_FILE_INFO* info);
// The end of a handle: Cleanup, then CloseFile. Returns Cleanup's result
// (0 or -errno), which only a delete reports: a close cannot fail.
int CallCleanupAndClose(const MountContext& mount, const std::u16string& name,
                        DOKAN_FILE_INFO* info);

// A name opened for the length of one request, as Windows opens a name to
// ask or change something about it: the open in the constructor, Cleanup
// and CloseFile in the destructor (only after a successful open; a failed
// open gets neither, as on Windows).
class ScopedOpen final {
 public:
  // Through CreateFile.
  ScopedOpen(const MountContext& mount, std::u16string name,
             DWORD desiredAccess, DWORD creationDisposition, bool isDirectory);
  // Through OpenDirectory.
  ScopedOpen(const MountContext& mount, std::u16string name);
  ~ScopedOpen();
  ScopedOpen(const ScopedOpen&) = delete;
  ScopedOpen& operator=(const ScopedOpen&) = delete;

  // The open's result: 0 or -errno.
  int result() const { return result_; }
  const std::u16string& name() const { return name_; }
  DOKAN_FILE_INFO* info() { return &info_; }

  // Cleanup and CloseFile now rather than at the end of the scope, for the
  // requests whose work Cleanup carries out (a delete). Returns Cleanup's
  // result, 0 or -errno.
  int Close();

 private:
  const MountContext& mount_;
  const std::u16string name_;
  DOKAN_FILE_INFO info_;
  int result_;
  bool closed_ = false;
};

// GetFileInformation into a record prefilled with what a callback may
// leave unwritten (the mount time, one link); 0 or -errno.
int QueryInformation(const MountContext& mount, const std::u16string& name,
                     DOKAN_FILE_INFO* info, BY_HANDLE_FILE_INFORMATION* out);

// A name's attributes without an open handle: CreateFile for reading
// attributes, GetFileInformation, Cleanup, CloseFile. The callbacks know
// only the names of folders that were listed; when a name is not found and
// its folder has not been listed during this mount, the folder is listed
// once (OpenDirectory, FindFiles, Cleanup, CloseFile) and the name asked
// again, so that a path typed without listing first still resolves.
// The permission bits the callbacks show for `name` (GetFileSecurity's
// access list) in place of the ones its attributes give, when they show
// any; the file type stays.
void ApplyShownMode(const MountContext& mount, const std::u16string& name,
                    DOKAN_FILE_INFO* info, struct stat* st);
int StatByName(MountContext& mount, const std::u16string& name,
               struct stat* st);

// Receives the entries of a listing.
class EntrySink {
 public:
  virtual ~EntrySink() = default;
  virtual void Add(const WIN32_FIND_DATAW& entry) = 0;
};

// FindFiles on an open folder; every entry goes to `sink`. Records the
// folder as listed. 0 or -errno.
int ListFolder(MountContext& mount, const std::u16string& name,
               DOKAN_FILE_INFO* folderInfo, EntrySink& sink);

}  // namespace tessory::drive_host
