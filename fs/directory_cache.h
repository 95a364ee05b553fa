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
  // Returns the entry as stored: a listing's time may give way to a time
  // set through the drive (SetWriteTime).
  RemoteEntry Store(const std::u16string& path, const RemoteEntry& entry);
  size_t Erase(const std::u16string& path);  // that key only
  // Forgets every entry, every listed folder and every time set.
  void Clear();

  // A modification time was set on the NAS file `path`. The entry shows it
  // as given, and later listings of the file keep showing it as long as
  // they agree with it to their own grain (a day, a minute or a second: the
  // NAS keeps whole seconds, and a LIST shows less) and the size stays the
  // same; a listing that disagrees ends it.
  void SetWriteTime(const std::u16string& path, const FILETIME& time);
  // The name was renamed to `newPath` on the NAS: a time set on it follows.
  void MoveSetTime(const std::u16string& oldPath,
                   const std::u16string& newPath);

  // Folders listed since the mount (by FindFiles or a re-listing), so that a
  // lookup of a name in a folder never listed can list it first.
  void MarkListed(const std::u16string& folder);
  bool WasListed(const std::u16string& folder) const;

 private:
  struct SetTime {
    FILETIME time;
    int64_t size;  // of the entry when the time was set; -1 when not known
  };

  mutable std::mutex mutex_;  // guards the members below; a leaf lock
  std::map<std::u16string, RemoteEntry> entries_;
  std::set<std::u16string> listed_;
  std::map<std::u16string, SetTime> setTimes_;
};

DirectoryCache& Directories();

}  // namespace tessory
