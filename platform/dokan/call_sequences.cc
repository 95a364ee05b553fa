/*
 * Runs the library's callbacks (mount.operations) in the orders FUSE requests need: open through
 * CreateFile or OpenDirectory, query or list, then Cleanup and CloseFile. Most calls answer
 * -ENOSYS when their callback is unset, and results go through FuseResult to 0 or -errno.
 * ScopedOpen ties an open to a scope, so the closing pair runs once and only after a successful
 * open. A listing carries its sink to DeliverEntry in the folder's DokanContext, and listed
 * folders are recorded in mount.listed, which StatByName reads to decide whether a missing name
 * earns one listing of its parent.
 */
#include "platform/dokan/call_sequences.h"

#include <errno.h>

#include "platform/dokan/names.h"
#include "platform/dokan/open_flags.h"
#include "platform/dokan/result_translation.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"

namespace tessory::drive_host {

namespace {

// The FillFindData the callbacks are given. A listing's record carries its
// sink in DokanContext, the member that belongs to the library.
int DeliverEntry(PWIN32_FIND_DATAW entry, PDOKAN_FILE_INFO info) {
  // An entry without a sink in the context is dropped; the return is 0 either way.
  if (entry == nullptr || info == nullptr || info->DokanContext == 0) return 0;
  reinterpret_cast<EntrySink*>(info->DokanContext)->Add(*entry);
  return 0;
}

// For StatByName, whose listing is wanted only for its effect on the callbacks and on
// mount.listed.
class DiscardingSink final : public EntrySink {
 public:
  void Add(const WIN32_FIND_DATAW&) override {}
};

int StatOnce(const MountContext& mount, const std::u16string& name,
             struct stat* st) {
  // Attribute-read access and OPEN_EXISTING, so nothing is created; the handle stays open until
  // `open` leaves scope, after ApplyShownMode has used it.
  ScopedOpen open(mount, name, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                  /*isDirectory=*/false);
  if (open.result() != 0) return open.result();
  BY_HANDLE_FILE_INFORMATION information;
  const int result = QueryInformation(mount, name, open.info(), &information);
  if (result != 0) return result;
  StatFromFileInformation(information, mount.owner, st);
  // After the stat is filled, so the shown bits replace the ones taken from the attributes.
  ApplyShownMode(mount, name, open.info(), st);
  return 0;
}

}  // namespace

int CallCreateFile(const MountContext& mount, const std::u16string& name,
                   DWORD desiredAccess, DWORD creationDisposition,
                   DWORD flagsAndAttributes, DOKAN_FILE_INFO* info) {
  if (mount.operations->CreateFile == nullptr) return -ENOSYS;
  const int result = mount.operations->CreateFile(
      name.c_str(), desiredAccess, kShareAll, creationDisposition,
      flagsAndAttributes, info);
  // The callback's positive ERROR_ALREADY_EXISTS means an existing file was opened, which is
  // success.
  if (result == static_cast<int>(ERROR_ALREADY_EXISTS)) return 0;
  return FuseResult(result);
}

int CallOpenDirectory(const MountContext& mount, const std::u16string& name,
                      DOKAN_FILE_INFO* info) {
  if (mount.operations->OpenDirectory == nullptr) return -ENOSYS;
  // Set before the call so the callback sees a folder's open.
  info->IsDirectory = 1;
  return FuseResult(mount.operations->OpenDirectory(name.c_str(), info));
}

int CallCleanupAndClose(const MountContext& mount, const std::u16string& name,
                        DOKAN_FILE_INFO* info) {
  int result = 0;
  // Cleanup's result is kept; CloseFile runs even when Cleanup fails or is unset, and its return
  // is ignored.
  if (mount.operations->Cleanup != nullptr) {
    result = FuseResult(mount.operations->Cleanup(name.c_str(), info));
  }
  if (mount.operations->CloseFile != nullptr) {
    mount.operations->CloseFile(name.c_str(), info);
  }
  return result;
}

ScopedOpen::ScopedOpen(const MountContext& mount, std::u16string name,
                       DWORD desiredAccess, DWORD creationDisposition,
                       bool isDirectory)
    : mount_(mount), name_(std::move(name)), info_(RequestInfo(mount)) {
  // info_ comes fresh from RequestInfo for each open; CreateFile gets 0 for flags and attributes.
  info_.IsDirectory = isDirectory ? 1 : 0;
  result_ = CallCreateFile(mount_, name_, desiredAccess, creationDisposition, 0,
                           &info_);
}

ScopedOpen::ScopedOpen(const MountContext& mount, std::u16string name)
    : mount_(mount), name_(std::move(name)), info_(RequestInfo(mount)) {
  result_ = CallOpenDirectory(mount_, name_, &info_);
}

ScopedOpen::~ScopedOpen() {
  // Together with Close's closed_ flag, the closing pair runs once even when Close was called
  // first.
  if (result_ == 0 && !closed_) CallCleanupAndClose(mount_, name_, &info_);
}

int ScopedOpen::Close() {
  // A failed or already closed open reports 0, not an error.
  if (result_ != 0 || closed_) return 0;
  closed_ = true;
  return CallCleanupAndClose(mount_, name_, &info_);
}

int QueryInformation(const MountContext& mount, const std::u16string& name,
                     DOKAN_FILE_INFO* info, BY_HANDLE_FILE_INFORMATION* out) {
  if (mount.operations->GetFileInformation == nullptr) return -ENOSYS;
  *out = BY_HANDLE_FILE_INFORMATION{};
  // Without this prefill a callback that leaves the times unwritten would give the zero FILETIME,
  // which shows as 1970; here it shows the mount time.
  out->ftCreationTime = mount.mountTime;
  out->ftLastAccessTime = mount.mountTime;
  out->ftLastWriteTime = mount.mountTime;
  out->nNumberOfLinks = 1;
  return FuseResult(
      mount.operations->GetFileInformation(name.c_str(), out, info));
}

void ApplyShownMode(const MountContext& mount, const std::u16string& name,
                    DOKAN_FILE_INFO* info, struct stat* st) {
  if (mount.operations->GetFileSecurity == nullptr) return;
  PosixFileSecurity security{};
  ULONG asked = DACL_SECURITY_INFORMATION;
  ULONG needed = 0;
  // A nonzero return, or a record without the DACL bit in `present`, leaves st untouched.
  if (mount.operations->GetFileSecurity(name.c_str(), &asked, &security,
                                        sizeof security, &needed, info) != 0 ||
      (security.present & DACL_SECURITY_INFORMATION) == 0) {
    return;
  }
  st->st_mode = (st->st_mode & S_IFMT) | (security.mode & 07777);
}

int StatByName(MountContext& mount, const std::u16string& name,
               struct stat* st) {
  const int result = StatOnce(mount, name, st);
  // Only -ENOENT earns a retry, and never for the root, which has no parent to list.
  if (result != -ENOENT || name == u"\\") return result;
  const std::u16string parent = ParentName(name);
  // A folder already listed, here or by ListFolder, is not listed again; the first result stands.
  if (mount.listed.Contains(parent)) return result;
  {
    ScopedOpen folder(mount, parent);
    // When the folder cannot be opened it is not recorded, so a later missing name tries again.
    if (folder.result() != 0) return result;
    DiscardingSink sink;
    ListFolder(mount, parent, folder.info(), sink);
  }
  // One attempt per folder, successful or not: a NAS that cannot list the
  // folder must not cost a failing listing on every missing name.
  mount.listed.Add(parent);
  return StatOnce(mount, name, st);
}

int ListFolder(MountContext& mount, const std::u16string& name,
               DOKAN_FILE_INFO* folderInfo, EntrySink& sink) {
  if (mount.operations->FindFiles == nullptr) return -ENOSYS;
  // The open's own context is put back before Cleanup and CloseFile see the folder again.
  const ULONG64 ownContext = folderInfo->DokanContext;
  folderInfo->DokanContext = reinterpret_cast<ULONG64>(&sink);
  const int result =
      mount.operations->FindFiles(name.c_str(), DeliverEntry, folderInfo);
  folderInfo->DokanContext = ownContext;
  // Only a successful FindFiles records the folder here; StatByName records its parent whatever
  // the result.
  if (result == 0) mount.listed.Add(name);
  return FuseResult(result);
}

}  // namespace tessory::drive_host
