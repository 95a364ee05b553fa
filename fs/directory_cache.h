// What the listings of the NAS said: remote path -> find data of the entry.
//
// Listings are the only authority on which names exist. Entries stay until a
// later listing overwrites them, Erase or Clear. Safe to call from any
// thread; the internal lock is a leaf (nothing else is taken while it is
// held), so it may be used under tableLock and readCacheLock.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/win32/types.h"

namespace tessory {

using RemoteEntry = WIN32_FIND_DATAW;

// A blank entry (empty name) means "not known to exist".
bool IsBlank(const RemoteEntry& entry);
bool IsFolder(const RemoteEntry& entry);
int64_t EntrySize(const RemoteEntry& entry);

class DirectoryCache final {
 public:
  // The entry under exactly `path`, or a blank entry. Names are matched
  // exactly, as the NAS and every Linux program match them: a name listed
  // only in another letter case is another name (it can be created beside
  // it). *canonical, when given, receives the key, which is `path`.
  RemoteEntry Lookup(const std::u16string& path,
                     std::u16string* canonical) const;
  bool Contains(const std::u16string& path) const;  // exact key only
  void Store(const std::u16string& path, const RemoteEntry& entry);
  size_t Erase(const std::u16string& path);  // that key only
  // Forgets every entry and every listed folder.
  void Clear();

  // Folders listed since the mount (by FindFiles or a re-listing), so that a
  // lookup of a name in a folder never listed can list it first.
  void MarkListed(const std::u16string& folder);
  bool WasListed(const std::u16string& folder) const;

 private:
  mutable std::mutex mutex_;  // guards entries_ and listed_; a leaf lock
  std::map<std::u16string, RemoteEntry> entries_;
  std::set<std::u16string> listed_;
};

DirectoryCache& Directories();

}  // namespace tessory
