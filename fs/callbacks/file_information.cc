// What a file on the drive looks like: from the cache copy while the handle
// holds the whole content, else from the NAS listing (never from the server
// itself).
#include <cstdint>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "platform/win32/file.h"

namespace tessory {
namespace {

constexpr DWORD kRootAttributes = FILE_ATTRIBUTE_DIRECTORY |
                                  FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_HIDDEN;  // 0x16

HANDLE ContextHandle(const DOKAN_FILE_INFO* info) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context));
}

// Scans the UTF-16 units up to the terminating zero. For a name containing '*', GetFileInformation
// returns 0 without filling the buffer.
bool HasWildcard(LPCWSTR fileName) {
  for (const char16_t* unit = fileName; *unit != 0; ++unit) {
    if (*unit == u'*') return true;
  }
  return false;
}

}  // namespace

// Asks the table what reads see. When the handle holds the whole content, the size comes from the
// caller's handle or else from a short-lived handle on the cache copy. Any failure falls back to
// listedSize. Otherwise a non-negative view.length wins: listed 100 with a view length of 40 gives
// 40, and a negative length gives 100.
int64_t SizeSeenByReads(const std::u16string& path, int64_t listedSize,
                        PDOKAN_FILE_INFO info) {
  LocalView view;
  TableRequest query;
  query.path = path;
  query.fileInfo = info;
  query.remoteSize = listedSize;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  if (view.wholeFile) {
    LARGE_INTEGER size;
    if (info != nullptr && info->Context != 0) {
      if (GetFileSizeEx(ContextHandle(info), &size)) return size.QuadPart;
      return listedSize;
    }
    // No handle of the caller's: the cache copy itself.
    HANDLE copy =
        CreateFileW(CachePathOf(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (copy == INVALID_HANDLE_VALUE || copy == nullptr) return listedSize;
    const bool known = GetFileSizeEx(copy, &size);
    CloseHandle(copy);
    return known ? size.QuadPart : listedSize;
  }
  return view.length >= 0 ? view.length : listedSize;
}

int GetFileInformation(LPCWSTR fileName, LPBY_HANDLE_FILE_INFORMATION buffer,
                       PDOKAN_FILE_INFO info) {
  if (HasWildcard(fileName)) return 0;
  // Any one-unit name is treated as the root, and only the attributes are filled in.
  if (fileName[0] != 0 && fileName[1] == 0) {  // the root
    buffer->dwFileAttributes = kRootAttributes;
    return 0;
  }
  std::u16string path;
  RemoteEntry entry = LookupListed(ToRemotePath(fileName), &path);

  TableRequest authority;
  // A name deleted while the handle stayed open is in no listing.
  authority.path = IsBlank(entry) ? ToRemotePath(fileName) : path;
  authority.fileInfo = info;
  const int reply = CallTable(kQueryLocalAuthority, authority);
  // For these replies the handle's file is the authority, so all fields come from it rather than
  // from the listing.
  if (reply == 0 || reply == kDeletedNameReply) {
    return GetFileInformationByHandle(ContextHandle(info), buffer) ? 0 : -1;
  }
  if (IsBlank(entry)) return -1;

  const auto size = static_cast<uint64_t>(
      IsFolder(entry) ? EntrySize(entry)
                      : SizeSeenByReads(path, EntrySize(entry), info));
  buffer->dwFileAttributes = entry.dwFileAttributes;
  // The listing entry supplies only a write time, so it fills all three times.
  buffer->ftCreationTime = entry.ftLastWriteTime;
  buffer->ftLastAccessTime = entry.ftLastWriteTime;
  buffer->ftLastWriteTime = entry.ftLastWriteTime;
  // Splits the 64-bit size, for example 0x140000000 gives a high part of 1 and a low part of
  // 0x40000000.
  buffer->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  buffer->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return 0;
}

}  // namespace tessory
