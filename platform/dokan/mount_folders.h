// Where each drive letter is mounted: one folder per letter under the mount
// root. The public calls (DokanSetMountRoot, DokanMountFolder,
// DokanIsDriveInUse, DokanUnmount) are declared in dokan.h; these are the
// host's own helpers, in UTF-8 for the system calls.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace tessory::drive_host {

// The mount folder of a letter (A-Z, either case) as configured, not
// resolved; "" for anything else.
std::string MountFolderOf(WCHAR letter);

// The same folder with the mount root resolved to its canonical form, as
// the mount table writes it; "" when the root does not exist. The letter's
// own folder is not resolved, so this never touches a mounted drive.
std::string CanonicalMountFolderOf(WCHAR letter);

// Creates the mount root and the letter's folder where missing; the folders
// it made, outermost first, are added to *made. Returns 0 or an errno value.
int MakeMountFolder(WCHAR letter, std::vector<std::string>* made);

// Removes the folders MakeMountFolder made, innermost first, while they are
// empty: the first that is not (or is mounted on again) stays, and so do
// those around it. Folders that were there before the mount are never
// touched.
void RemoveMadeFolders(const std::vector<std::string>& made);

// Detaches whatever FUSE file system is mounted at `folder` (a lazy
// unmount: open files do not keep the folder mounted). Works on mounts of
// other processes of the same user; for a user other than root it runs
// fusermount3. Returns false when nothing was unmounted.
bool UnmountFolder(const std::string& folder);

}  // namespace tessory::drive_host
