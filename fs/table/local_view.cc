// kLocalView: which bytes of a path the cache copy holds newer than the NAS,
// replayed from the edit log of the path's writing handles.
#include <algorithm>

#include "fs/table/internal.h"
#include "fs/table/open_file_table.h"

namespace tessory::table {
namespace {

using Ranges = std::vector<std::pair<int64_t, int64_t>>;

void CutAt(int64_t end, Ranges* ranges) {
  Ranges kept;
  for (auto [begin, stop] : *ranges) {
    if (begin >= end) continue;
    kept.emplace_back(begin, std::min(stop, end));
  }
  ranges->swap(kept);
}

Ranges Merged(Ranges ranges) {
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace

int ViewLocal(TableRequest& request) {
  if (request.viewOut == nullptr) return 0;
  LocalView& view = *request.viewOut;
  view = LocalView{};
  const OpenFileRecord* record = FindRecord(request.path);
  if (record == nullptr) return 0;

  // A handle that replaced the content makes the cache copy the file.
  for (const auto& handle : record->handles) {
    if (handle->writable == 1 && handle->modified == 1 &&
        handle->wholeFile == 1) {
      view.wholeFile = true;
      return 0;
    }
  }
  for (const PendingUpload& pending : record->pendingUploads) {
    if (pending.wholeFile == 1) {
      view.wholeFile = true;
      return 0;
    }
  }

  int64_t length = std::max<int64_t>(request.remoteSize, 0);
  Ranges ranges;
  bool any = false;
  for (const LoggedEdit& entry : record->editLog) {
    if (!WriterCounts(*record, entry.writerId)) continue;
    any = true;
    const Edit& edit = entry.edit;
    if (edit.kind == Edit::kWrite) {
      if (edit.length == 0) continue;
      const int64_t end = edit.offset + edit.length;
      // Bytes skipped by a write past the end are zeros in the cache copy.
      ranges.emplace_back(std::min(edit.offset, length), end);
      length = std::max(length, end);
    } else {
      CutAt(edit.offset, &ranges);
      if (edit.offset > length) ranges.emplace_back(length, edit.offset);
      length = edit.offset;
    }
  }
  if (!any) return 0;
  view.length = length;
  view.localRanges = Merged(std::move(ranges));
  return 0;
}

}  // namespace tessory::table
