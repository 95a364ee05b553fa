// FindFiles as the drive host calls it: the folder's listing, each file
// shown with the size reads see. The host hands a listing's sizes to the
// kernel with the names, and the kernel takes them for files it has open:
// a listing of the NAS's old size while written content is still on its
// way (a handle open, an upload queued) would cut what programs read.
#include "fs/callbacks/callbacks.h"
#include "fs/listing/listing.h"
#include "fs/session/paths.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

// What the current enumeration on this thread forwards to.
struct Forward {
  PFillFindData fill = nullptr;
  std::u16string folder;
};
thread_local Forward* forward = nullptr;

int FillAsSeen(PWIN32_FIND_DATAW entry, PDOKAN_FILE_INFO info) {
  if ((entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const int64_t listed = EntrySize(*entry);
    const std::u16string path =
        ChildPath(forward->folder, Terminated(entry->cFileName, MAX_PATH));
    const int64_t seen = SizeSeenByReads(path, listed, nullptr);
    if (seen != listed) {
      entry->nFileSizeHigh =
          static_cast<DWORD>(static_cast<uint64_t>(seen) >> 32);
      entry->nFileSizeLow = static_cast<DWORD>(seen & 0xFFFFFFFF);
    }
  }
  return forward->fill(entry, info);
}

}  // namespace

int FindFilesAsSeen(LPCWSTR pathName, PFillFindData fill,
                    PDOKAN_FILE_INFO info) {
  if (fill == nullptr) return FindFiles(pathName, nullptr, info);
  Forward here{fill, ToRemotePath(pathName)};
  Forward* outer = forward;
  forward = &here;
  const int result = FindFiles(pathName, FillAsSeen, info);
  forward = outer;
  return result;
}

}  // namespace tessory
