/*
 * Fills the drive library's operation table with this program's callbacks, through which the
 * library hands on each file system request.
 */
#include <cstring>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"

namespace tessory {

void FillCallbackTable(DOKAN_OPERATIONS* operations) {
  // Zeroed first, so the one slot left unassigned holds null rather than leftover bytes.
  std::memset(operations, 0, sizeof *operations);
  operations->CreateFile = CreateFile;
  operations->OpenDirectory = OpenDirectory;
  operations->CreateDirectory = CreateDirectory;
  operations->Cleanup = Cleanup;
  operations->CloseFile = CloseFile;
  operations->ReadFile = ReadFile;
  operations->WriteFile = WriteFile;
  operations->FlushFileBuffers = FlushFileBuffers;
  operations->GetFileInformation = GetFileInformation;
  // The sizes the listing gives are replaced by the sizes reads see, so files written through the
  // drive show their new length.
  operations->FindFiles = FindFilesAsSeen;
  // FindFilesWithPattern stays null: every enumeration comes to FindFiles
  // for the whole folder and the host matches patterns itself.
  operations->SetFileAttributes = SetFileAttributes;
  operations->SetFileTime = SetFileTime;
  // One function serves both delete slots, as LockRange serves both lock and unlock below.
  operations->DeleteFile = DeleteEntry;
  operations->DeleteDirectory = DeleteEntry;
  operations->MoveFile = MoveFile;
  operations->SetEndOfFile = SetEndOfFile;
  operations->SetAllocationSize = SetAllocationSize;
  operations->LockFile = LockRange;
  operations->UnlockFile = LockRange;
  operations->GetDiskFreeSpace = GetDiskFreeSpace;
  operations->GetVolumeInformation = GetVolumeInformation;
  operations->Unmount = Unmount;
  operations->GetFileSecurity = GetFileSecurity;
  operations->SetFileSecurity = SetFileSecurity;
}

}  // namespace tessory
