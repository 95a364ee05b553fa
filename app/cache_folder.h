// The cache folder a command uses: the one given, else the default one.
#pragma once

#include <string>

namespace tessory::cli {

// `given` when not empty; else DefaultCacheFolder(). Where the default
// cannot be had because the data home cannot be made (~/.local a file, a
// folder without write access), the path it would have: the adoption of the
// folder then refuses it as a folder that cannot be made, and says where,
// instead of as a path that is not absolute.
std::u16string CacheFolderToUse(const std::u16string& given);

}  // namespace tessory::cli
