// Reads on the drive: bytes written through the drive come from the cache
// copy, everything else from the NAS (through the ReadChunkCache).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"
#include "fs/nas/nas_read.h"
#include "fs/nas/read_stream.h"
#include "fs/read/chunk_cache.h"
#include "fs/session/image_extensions.h"
#include "fs/session/paths.h"
#include "fs/table/open_file_table.h"
#include "fs/transfer/local_handle.h"
#include "fs/upload/turns.h"
#include "fs/upload/uploads.h"
#include "platform/win32/file.h"

namespace tessory {
namespace {

using Range = std::pair<int64_t, int64_t>;  // [begin, end)

HANDLE ContextHandle(const DOKAN_FILE_INFO* info) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(info->Context));
}

// Reads up to `count` bytes of `handle` at `offset`, at that place whatever
// other threads' reads of the same handle do meanwhile (the kernel sends a
// file's reads, its read-ahead included, on several threads at once).
bool ReadAt(HANDLE handle, int64_t offset, uint32_t count, void* out,
            uint32_t* got) {
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  place.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  const bool ok = ::ReadFile(handle, out, count, &read, &place);
  *got = read;
  return ok;
}

// Reads up to `count` bytes of the cache copy at `offset`: through a handle
// of our own when the cache copy can be opened, the request's handle only
// otherwise.
bool ReadCacheCopy(const std::u16string& path, HANDLE requestHandle,
                   int64_t offset, uint32_t count, void* out, uint32_t* got) {
  HANDLE own =
      CreateFileW(CachePathOf(path).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  const bool owned = own != INVALID_HANDLE_VALUE && own != nullptr;
  const bool ok = ReadAt(owned ? own : requestHandle, offset, count, out, got);
  if (owned) CloseHandle(own);
  return ok;
}

// The whole request from the cache copy: the file is being written there.
int ReadAllLocal(const std::u16string& path, HANDLE handle, int64_t offset,
                 uint32_t count, void* buffer, LPDWORD readLength) {
  uint32_t got = 0;
  if (!ReadCacheCopy(path, handle, offset, count, buffer, &got)) return -1;
  *readLength = got;
  return 0;
}

const Range* RangeHolding(const std::vector<Range>& ranges, int64_t position) {
  for (const Range& range : ranges) {
    if (range.first <= position && position < range.second) return &range;
  }
  return nullptr;
}

int64_t NextRangeStart(const std::vector<Range>& ranges, int64_t position,
                       int64_t limit) {
  int64_t next = limit;
  for (const Range& range : ranges) {
    if (range.first > position) next = std::min(next, range.first);
  }
  return next;
}

// [offset, offset + count) of a file whose edits live in `localRanges` of
// the cache copy, the rest on the NAS. Stops early only when the NAS copy
// ends before its listed size.
int ReadMerged(const std::u16string& path, HANDLE handle,
               const RemoteFacts& remote, const std::vector<Range>& localRanges,
               bool backward, int64_t offset, uint32_t count, uint8_t* out,
               uint32_t* done) {
  const int64_t remoteSize = remote.size;
  const int64_t end = offset + count;
  int64_t position = offset;
  *done = 0;
  while (position < end) {
    uint8_t* target = out + (position - offset);
    if (const Range* local = RangeHolding(localRanges, position)) {
      const auto piece =
          static_cast<uint32_t>(std::min(end, local->second) - position);
      uint32_t got = 0;
      if (!ReadCacheCopy(path, handle, position, piece, target, &got)) {
        return -1;
      }
      // A cache copy shorter than its edits say reads as zeros there.
      std::memset(target + got, 0, piece - got);
      position += piece;
      continue;
    }
    const int64_t pieceEnd = NextRangeStart(localRanges, position, end);
    if (position >= remoteSize) {
      std::memset(target, 0, pieceEnd - position);
      position = pieceEnd;
      continue;
    }
    const auto piece =
        static_cast<uint32_t>(std::min(pieceEnd, remoteSize) - position);
    uint32_t got = 0;
    if (!ReadFromNas(path, remote, position, piece, backward, target, &got)) {
      return -1;
    }
    position += got;
    if (got < piece) break;  // the NAS copy is shorter than listed
  }
  *done = static_cast<uint32_t>(position - offset);
  return 0;
}

// One attempt at the read. *nasFellShort: the NAS copy ended before the
// size the listing gives, or could not be read.
int ReadOnce(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength,
             LPDWORD readLength, LONGLONG offset, PDOKAN_FILE_INFO info,
             bool* nasFellShort) {
  *nasFellShort = false;
  std::u16string path;
  RemoteEntry entry = LookupListed(ToRemotePath(fileName), &path);
  if (offset >= 0) {
    // A name deleted while this handle stayed open (the name may have a new
    // file by now, with a cache copy of its own): what is left of the file
    // is the handle's own cache handle.
    TableRequest authority;
    authority.path = ToRemotePath(fileName);
    authority.fileInfo = info;
    const int reply = CallTable(kQueryLocalAuthority, authority);
    if (reply == kDeletedNameReply || (IsBlank(entry) && reply == 0)) {
      uint32_t got = 0;
      if (!ReadAt(ContextHandle(info), offset, bufferLength, buffer, &got)) {
        return -1;
      }
      *readLength = got;
      return 0;
    }
  }
  if (IsBlank(entry) || IsFolder(entry) || offset < 0) return -1;
  const int64_t remoteSize = EntrySize(entry);
  const RemoteFacts remote{
      remoteSize, (uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32) |
                      entry.ftLastWriteTime.dwLowDateTime};
  HANDLE handle = ContextHandle(info);

  bool backward = false;
  if (IsImagePath(path)) {
    TableRequest hint;
    hint.path = path;
    hint.fileInfo = info;
    hint.offset = offset;
    backward = CallTable(kReadHint, hint) == kBackwardReadReply;
  }

  LocalView view;
  TableRequest query;
  query.path = path;
  query.fileInfo = info;
  query.remoteSize = remoteSize;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  if (view.wholeFile) {
    return ReadAllLocal(path, handle, offset, bufferLength, buffer, readLength);
  }
  if (view.length < 0 && view.localRanges.empty()) {
    // Nothing written through the drive: the cache copy is read only when
    // the NAS copy is empty or the cache copy has grown past it.
    LARGE_INTEGER size;
    const bool grown =
        GetFileSizeEx(handle, &size) && size.QuadPart > remoteSize;
    if (remoteSize == 0 || grown) {
      return ReadAllLocal(path, handle, offset, bufferLength, buffer,
                          readLength);
    }
  }

  const int64_t length = view.length >= 0 ? view.length : remoteSize;
  if (offset == length) {
    *readLength = 0;
    return 0;
  }
  if (offset > length) return -1;
  const auto count =
      static_cast<uint32_t>(std::min<int64_t>(bufferLength, length - offset));
  uint32_t done = 0;
  const uint64_t uploads = UploadsReachedSoFar();
  int result = ReadMerged(path, handle, remote, view.localRanges, backward,
                          offset, count, static_cast<uint8_t*>(buffer), &done);
  if (UploadsReachedSoFar() != uploads) ReadChunks().Remove(path);
  if (result != 0 || done < count) *nasFellShort = true;
  if (result != 0) return result;
  *readLength = done;
  return 0;
}

// The piece of a NAS copy fetched at a time for a deleted open file.
constexpr uint32_t kKeepPiece = 1 << 20;

}  // namespace

int KeepNasBytesForOpenHandles(const std::u16string& name) {
  std::u16string path;
  const RemoteEntry entry = LookupListed(name, &path);
  if (IsBlank(entry) || IsFolder(entry)) return 0;  // nothing on the NAS
  const RemoteFacts remote{
      EntrySize(entry), (uint64_t{entry.ftLastWriteTime.dwHighDateTime} << 32) |
                            entry.ftLastWriteTime.dwLowDateTime};
  LocalView view;
  TableRequest query;
  query.path = path;
  query.remoteSize = remote.size;
  query.viewOut = &view;
  CallTable(kLocalView, query);
  if (view.wholeFile) return 0;  // the cache copy is the whole file already
  // A file without write bits has a read-only cache copy; the delete
  // clears that anyway.
  const std::u16string cachePath = CachePathOf(path);
  const DWORD attributes = GetFileAttributesW(cachePath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(cachePath.c_str(),
                       attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  LocalHandle cache(
      CreateFileW(cachePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!cache.valid()) return -1;
  const int64_t length = view.length >= 0 ? view.length : remote.size;
  const int64_t end = std::min(length, remote.size);
  std::vector<uint8_t> piece(kKeepPiece);
  int64_t position = 0;
  while (position < end) {
    if (const Range* local = RangeHolding(view.localRanges, position)) {
      position = local->second;
      continue;
    }
    const int64_t gapEnd =
        std::min(NextRangeStart(view.localRanges, position, end),
                 position + int64_t{kKeepPiece});
    const auto count = static_cast<uint32_t>(gapEnd - position);
    uint32_t got = 0;
    if (!ReadFromNas(path, remote, position, count, /*backward=*/false,
                     piece.data(), &got) ||
        got != count) {
      return -1;
    }
    LARGE_INTEGER at;
    at.QuadPart = position;
    DWORD written = 0;
    if (!SetFilePointerEx(cache.get(), at, nullptr, FILE_BEGIN) ||
        !::WriteFile(cache.get(), piece.data(), count, &written, nullptr) ||
        written != count) {
      return -1;
    }
    position = gapEnd;
  }
  LARGE_INTEGER size;
  size.QuadPart = length;
  if (!SetFilePointerEx(cache.get(), size, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(cache.get())) {
    return -1;
  }
  EndReadStream(path);
  return 0;
}

int ReadFile(LPCWSTR fileName, LPVOID buffer, DWORD bufferLength,
             LPDWORD readLength, LONGLONG offset, PDOKAN_FILE_INFO info) {
  bool nasFellShort = false;
  const int result = ReadOnce(fileName, buffer, bufferLength, readLength,
                              offset, info, &nasFellShort);
  if (!nasFellShort) return result;
  // An upload of the name that ends meanwhile changes what the NAS holds
  // (on a server that cannot rename over a file, the name is even missing
  // for a moment): once it is done, the read is made again as if it had
  // been made after.
  std::u16string path;
  LookupListed(ToRemotePath(fileName), &path);
  if (!path.empty() && TurnHeld(path, false)) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kAwaitUploadsMs);
    while (TurnHeld(path, false) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadOnce(fileName, buffer, bufferLength, readLength, offset, info,
                    &nasFellShort);
  }
  // The NAS copy is shorter than listed: changed behind the drive's back.
  // The listing learns its size, so that the size shown follows the end
  // that reads meet.
  if (result == 0 && !path.empty()) RefreshParentDirectory(path);
  return result;
}

}  // namespace tessory
