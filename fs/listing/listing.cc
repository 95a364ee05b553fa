#include "fs/listing/listing.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/listing/folder_listing.h"
#include "fs/nas/remote_call_guard.h"
#include "fs/session/mount_session.h"
#include "fs/session/paths.h"
#include "platform/win32/error.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// Listings bypass any cache of the FTP client.
constexpr DWORD kListingFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

void SameTimes(RemoteEntry* entry) {
  entry->ftCreationTime = entry->ftLastWriteTime;
  entry->ftLastAccessTime = entry->ftLastWriteTime;
}

std::u16string DecodeUtf8Field(const char* field, size_t size) {
  return Utf8ToUtf16(std::string_view(field, strnlen(field, size)));
}

// Stores the entry and hands it, as stored (with a time set through the
// drive that the listing shows more coarsely), to the enumeration.
void Deliver(const std::u16string& folder, RemoteEntry entry,
             PFillFindData fill, PDOKAN_FILE_INFO info) {
  entry = Directories().Store(
      ChildPath(folder, Terminated(entry.cFileName, MAX_PATH)), entry);
  if (fill != nullptr) fill(&entry, info);  // its result is not used
}

}  // namespace

RemoteEntry EntryFromNarrow(const WIN32_FIND_DATAA& data) {
  RemoteEntry entry{};
  entry.dwFileAttributes = data.dwFileAttributes;
  entry.ftLastWriteTime = data.ftLastWriteTime;
  entry.nFileSizeHigh = data.nFileSizeHigh;
  entry.nFileSizeLow = data.nFileSizeLow;
  entry.dwReserved0 = data.dwReserved0;
  entry.dwReserved1 = data.dwReserved1;
  CopyBounded(DecodeUtf8Field(data.cFileName, sizeof data.cFileName),
              entry.cFileName, MAX_PATH);
  CopyBounded(
      DecodeUtf8Field(data.cAlternateFileName, sizeof data.cAlternateFileName),
      entry.cAlternateFileName, 14);
  SameTimes(&entry);
  return entry;
}

RemoteEntry EntryFromWide(const WIN32_FIND_DATAW& data) {
  RemoteEntry entry = data;
  SameTimes(&entry);
  return entry;
}

int ListFolderOn(HINTERNET connection, const std::u16string& folder,
                 PFillFindData fill, PDOKAN_FILE_INFO info) {
  const bool utf8 = Session().listingUsesUtf8 == 1;
  WIN32_FIND_DATAA narrow{};
  WIN32_FIND_DATAW wide{};
  DirectoryCache& cache = Directories();
  const uint64_t begun = cache.ListingBegins();
  // By its path: the server lists it without the connection entering it
  // where it can, and refuses a path that is not a folder under exactly
  // that spelling.
  InternetHandle find(utf8 ? FtpFindFirstFileA(connection,
                                               Utf16ToUtf8(folder).c_str(),
                                               &narrow, kListingFlags, 0)
                           : FtpFindFirstFileW(connection, folder.c_str(),
                                               &wide, kListingFlags, 0));
  if (!find) {
    if (GetLastError() != ERROR_NO_MORE_FILES) return -1;
    cache.ListingEnded(folder, begun);  // an empty folder
    cache.MarkListed(folder);
    return 0;
  }
  do {
    Deliver(folder, utf8 ? EntryFromNarrow(narrow) : EntryFromWide(wide), fill,
            info);
  } while (utf8 ? InternetFindNextFileA(find.get(), &narrow)
                : InternetFindNextFileW(find.get(), &wide));
  const DWORD error = GetLastError();
  find.Close();
  if (error != ERROR_NO_MORE_FILES) return -1;
  cache.ListingEnded(folder, begun);
  cache.MarkListed(folder);
  return 0;
}

int ListFolder(const std::u16string& folder, PFillFindData fill,
               PDOKAN_FILE_INFO info) {
  PooledConnection connection = OpenFtpConnection();
  if (!connection) return -1;
  // A folder the server does not have under this exact spelling is not
  // listed, not even when a name in another letter case exists: that is
  // another folder, and its entries would be shown as this one's.
  const int result = ListFolderOn(connection.get(), folder, fill, info);
  connection.Return();
  return result;
}

bool HoldsTrustedListing(const std::u16string& folder) {
  return Directories().MadeAndListedWithin(folder, kMadeFolderCreateMs,
                                           /*children=*/nullptr);
}

int FindFiles(LPCWSTR pathName, PFillFindData fill, PDOKAN_FILE_INFO info) {
  if (Session().internetSession == nullptr) return 0;
  const std::u16string folder = ToRemotePath(pathName);
  // A folder this drive made and listed lately holds what the drive put
  // there: `du` or `ls` right after `tar x` or `cp -r` costs no listing.
  std::vector<RemoteEntry> children;
  if (Directories().MadeAndListedWithin(folder, kMadeFolderListingMs,
                                        &children)) {
    if (fill != nullptr) {
      for (RemoteEntry& entry : children) fill(&entry, info);
    }
    return 0;
  }
  return ListFolder(folder, fill, info);
}

int RefreshParentDirectory(const std::u16string& path) {
  if (Session().internetSession == nullptr) return 0;
  const std::u16string folder = ParentOf(path);
  // Callers may hold tableLock, which holders of connections may wait for.
  PooledConnection connection = OpenFtpConnection(PoolWait::kBriefly);
  if (!connection) return -1;
  // A folder the server no longer has is not listed (its listing fails).
  const int result = ListFolderOn(connection.get(), folder, nullptr, nullptr);
  connection.Return();
  return result;
}

void NoteMadeOnNas(const std::u16string& path, bool folder) {
  DirectoryCache& cache = Directories();
  const std::u16string name = path.substr(path.rfind(u'/') + 1);
  if (!cache.WasListed(ParentOf(path)) || name.empty() ||
      name.size() >= MAX_PATH) {
    RefreshParentDirectory(path);
    return;
  }
  RemoteEntry entry{};
  entry.dwFileAttributes =
      folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  name.copy(entry.cFileName, name.size());
  constexpr uint64_t kTicksPerSecond = 10000000ULL;
  constexpr uint64_t kTicksPerMinute = 60 * kTicksPerSecond;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t ticks =
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(now).count() +
          11644473600LL) *
      kTicksPerSecond;
  ticks -= ticks % kTicksPerMinute;
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu),
                      static_cast<DWORD>(ticks >> 32)};
  entry.ftCreationTime = time;
  entry.ftLastAccessTime = time;
  entry.ftLastWriteTime = time;
  // Whatever was known under the name is of an earlier entry.
  cache.EraseTree(path);
  cache.Store(path, entry);
  cache.NoteOwnChangeIn(ParentOf(path), kMadeFolderListingMs);
  // A folder just made holds nothing.
  if (folder) {
    cache.MarkListed(path);
    cache.MarkMade(path);
  }
}

NasName AskNasAbout(const std::u16string& path) {
  if (Session().internetSession == nullptr) return NasName::kUnknown;
  // Callers may hold tableLock, which holders of connections may wait for.
  PooledConnection connection = OpenFtpConnection(PoolWait::kBriefly);
  if (!connection) return NasName::kUnknown;
  DWORD kind = FTP_NAME_OTHER;
  const bool answered =
      FtpLookupNameW(connection.get(), path.c_str(), &kind) != FALSE;
  // A refusal leaves the connection in step; one that broke is not kept.
  connection.Return();
  if (!answered) return NasName::kUnknown;
  switch (kind) {
    case FTP_NAME_ABSENT:
      return NasName::kAbsent;
    case FTP_NAME_NO_FILE:
      return NasName::kNoFile;
    default:
      return NasName::kPresent;
  }
}

}  // namespace tessory
