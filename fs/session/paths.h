// How a drive name becomes a remote FTP path and a local cache path.
//
// Remote paths use "/" and start at "/" (the share's root); they are the keys
// of every container of the engine, compared exactly (case-sensitively).
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace tessory {

// The drive's name (rooted at "\", "\" between components) with every "\"
// turned into "/". The root "\" (and a null or empty name) becomes "/".
// On a share whose names are not UTF-8, bytes that were not UTF-8 but are
// text in the share's character set (text.h's escapes) become that text, as
// the listing decodes the same bytes.
std::u16string ToRemotePath(LPCWSTR fileName);

// The folder that holds `remotePath`: the text before its last "/", or "/"
// when that "/" is the first character (or there is none).
std::u16string ParentOf(std::u16string_view remotePath);

// `folder` + "/" + `name`, without a second "/" when `folder` ends in one
// (the root).
std::u16string ChildPath(std::u16string_view folder, std::u16string_view name);

// Whether `path` is `folder` itself or lies anywhere inside it (every path
// lies inside the root "/").
bool IsWithin(std::u16string_view path, std::u16string_view folder);

// In a map keyed by remote path, where the names inside `folder` begin:
// they sort in one run from there (IsWithin tells where it ends; for the
// root the run starts with "/" itself). Names such as "<folder>!x" sort
// between the folder and its contents.
template <class Map>
auto FirstInside(Map& map, const std::u16string& folder) {
  return map.lower_bound(folder == u"/" ? folder : folder + u"/");
}

// The cache path of a remote path: the session's cacheFolder followed by the
// remote path; for "/" the cache folder itself. MakeCacheFilePath creates the
// folders above the file (each non-empty component from the top, outcome
// ignored: a folder that cannot be made shows as the failure of the open
// that follows); MakeCacheFolderPath creates every component including the
// last; both drop empty components. All three return the path with "/"
// only.
std::u16string CachePathOf(std::u16string_view remotePath);
std::u16string MakeCacheFilePath(std::u16string_view remotePath);
std::u16string MakeCacheFolderPath(std::u16string_view remotePath);

// The folder of the content kept after failed uploads
// (fs/upload/pending_uploads.h) and of the journal of temporary upload names
// (fs/transfer/temp_uploads.h): the application-data folder +
// "/Tessory_Pending", created when missing; "" when the application-data
// folder is unknown.
std::u16string PendingFolder();

// The text after the last "." of the lower-cased path ("" when none).
std::u16string LowerExtension(std::u16string_view path);

}  // namespace tessory
