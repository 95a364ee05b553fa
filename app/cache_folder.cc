/*
 * Chooses the cache folder a command uses. It takes the given path if there is one, else
 * DefaultCacheFolder(), else a Tessory_Cache folder under the application-data folder that
 * SHGetFolderPathW reports. It returns empty when that call fails.
 */
#include "app/cache_folder.h"

#include "fs/engine.h"
#include "platform/win32/system.h"
#include "platform/win32/text.h"

namespace tessory::cli {

std::u16string CacheFolderToUse(const std::u16string& given) {
  if (!given.empty()) return given;
  std::u16string folder = DefaultCacheFolder();
  if (!folder.empty()) return folder;
  char16_t base[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_DONT_VERIFY, nullptr,
                       0, base) != S_OK) {
    return u"";
  }
  folder = std::u16string(Terminated(base, MAX_PATH));
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  return folder + u"/Tessory_Cache";
}

}  // namespace tessory::cli
