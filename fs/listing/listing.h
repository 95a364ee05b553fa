// Listing folders of the NAS into the DirectoryCache, and the enumeration
// callback of the drive.
#pragma once

#include <cstdint>
#include <string>

#include "fs/listing/directory_cache.h"
#include "fs/nas/internet_handle.h"
#include "platform/dokan/dokan.h"

namespace tessory {

// How long a folder the drive made is shown from what the drive stored of
// it, without listing it: since it was made, last listed or last changed
// by the drive (a name made in it, an upload into it). Another client's
// change to it shows after that.
constexpr uint32_t kMadeFolderListingMs = 120000;
// How long, by the same clock, such a folder's listing is trusted to say
// that a name is new, so that a create there asks the NAS nothing: shorter,
// since the new file would replace one another client put there meanwhile.
constexpr uint32_t kMadeFolderCreateMs = 30000;

// Whether the drive holds a complete listing of `folder` that it trusts
// now: a folder it made, and made, listed or changed within
// kMadeFolderCreateMs, so that every name in it is one the drive put there
// (or listed). A name such a listing does not show may be created without
// asking the NAS about it.
bool HoldsTrustedListing(const std::u16string& folder);

// The drive's enumeration callback: lists the remote folder on a pooled
// connection, hands every entry to fill and stores it; a folder the drive
// made and listed within kMadeFolderListingMs is handed from the cache
// instead. 0 or -1 (also for a folder the server does not have under
// exactly that spelling).
int FindFiles(LPCWSTR pathName, PFillFindData fill, PDOKAN_FILE_INFO info);

// Re-lists the folder that holds `path` into the cache. 0 or -1; callers
// ignore the result. A folder the server no longer enters is not listed
// (what would be listed is another folder's content).
int RefreshParentDirectory(const std::u16string& path);

// The cache learns of a file or folder this drive just made on the NAS,
// without a listing: an empty file or folder, as a listing shows it, timed
// now to the minute (the grain of a LIST of a recent entry); a new folder
// counts as listed (it holds nothing). A folder above it never listed is
// listed instead.
void NoteMadeOnNas(const std::u16string& path, bool folder);

// What the NAS has under `path` now, as one question about that name alone
// on a pooled connection tells (FtpLookupNameW): no folder is listed.
enum class NasName {
  kAbsent,   // nothing of that name
  kNoFile,   // no file of that name; a folder of that name may be there
  kPresent,  // a file, a folder or another entry
  kUnknown,  // the NAS could not be asked, or could not say
};
NasName AskNasAbout(const std::u16string& path);

// DirectoryCache Lookup of a name whose folder the drive may not have
// listed since the mount, so that a name opened directly (without its
// folder having been listed) is found. A name in a listed folder is decided
// by that listing. Otherwise the NAS is asked about the one name (MLST: one
// round trip, nothing entered or listed) and its answer stored; where the
// NAS cannot answer so, every folder above `path` not listed yet is listed,
// top-down. Names match exactly, as in Lookup. A blank entry with
// *unreachable set (when given) means that a folder on the way could not be
// listed: the NAS did not say that the name is absent.
RemoteEntry LookupListed(const std::u16string& path, std::u16string* canonical,
                         bool* unreachable = nullptr);

// A new connection may reach another server: whether it answers MLST is
// learnt again.
void ForgetNasLookupSupport();

}  // namespace tessory
