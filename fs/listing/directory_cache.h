// What the listings of the NAS said: remote path -> find data of the entry.
//
// Listings are the only authority on which names exist, beside the changes
// this drive makes itself. Entries stay until a later listing overwrites
// them or no longer shows them, or the drive changes or removes them. Safe
// to call from any thread; the internal lock is a leaf (nothing else is
// taken while it is held), so it may be used under tableLock and
// readCacheLock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

  // Folders listed since the mount (by FindFiles or a re-listing), so that a
  // lookup of a name in a folder never listed can list it first.
  // A folder marked listed holds every change made through the drive since
  // (the names it made, moved and removed), so WasListed also answers
  // whether the drive holds the folder's complete listing as far as its own
  // changes go: only other clients' changes since may be missing.
  void MarkListed(const std::u16string& folder);
  bool WasListed(const std::u16string& folder) const;
  // The folder was listed (or made) by the drive within the last `maxAgeMs`
  // and shows no name now (the drive's own removals since included): as
  // good as a listing of it now, short of another client's change within
  // that time.
  bool ListedEmptyWithin(const std::u16string& folder, uint32_t maxAgeMs) const;

  // The drive made `folder` on the NAS (it holds nothing then): what it
  // holds is what the drive put there, unless another client adds to it.
  void MarkMade(const std::u16string& folder);
  // A folder the drive made, listed (or made) within the last `maxAgeMs`:
  // its names, as stored (the drive's own changes since included), in
  // *children (when given); false, and nothing in *children, for any other
  // folder.
  bool MadeAndListedWithin(const std::u16string& folder, uint32_t maxAgeMs,
                           std::vector<RemoteEntry>* children) const;
  // The drive changed a name in `folder` (made it, stored to it). A folder
  // it made and still trusts (listed or made within `maxAgeMs`) counts as
  // listed now: its every change went through the drive, so its listing
  // stays trusted while the drive keeps writing there, and `maxAgeMs`
  // after its last change.
  void NoteOwnChangeIn(const std::u16string& folder, uint32_t maxAgeMs);

  // Changes this drive made on the NAS, told to the cache so that no
  // listing is needed to learn them. EraseTree: the name and everything
  // under it are gone. MoveTree: the name and everything under it now live
  // under `newPath` (whatever was there before is replaced), entries, marks
  // of listed folders and set times alike.
  void EraseTree(const std::u16string& path);
  void MoveTree(const std::u16string& oldPath, const std::u16string& newPath);

  // A listing of `folder` is about to be asked for: the value returned is
  // handed to ListingEnded once the whole listing has been stored, which
  // then forgets the names in the folder that neither the listing nor
  // anything else stored since showed (gone from the NAS by another
  // hand), with everything under them. Names that start with a dot are
  // kept: a server may leave them out of its listings.
  uint64_t ListingBegins();
  void ListingEnded(const std::u16string& folder, uint64_t begun);

 private:
  struct SetTime {
    FILETIME time;
    int64_t size;  // of the entry when the time was set; -1 when not known
  };
  // What an entry holds besides its name, which its key gives: find data
  // is some 600 bytes, nearly all of it room for the name, and a large NAS
  // shows the cache millions of entries.
  struct Stored {
    uint64_t size = 0;
    FILETIME created{}, accessed{}, written{};
    DWORD attributes = 0;
    DWORD reserved0 = 0, reserved1 = 0;
    uint64_t stamp = 0;  // stamp_ when stored
  };

  static void Pack(const RemoteEntry& entry, Stored* stored);
  // The entry with its name, the last part of `path`.
  static RemoteEntry Unpack(const std::u16string& path, const Stored& stored);
  void EraseTreeLocked(const std::u16string& path);

  mutable std::mutex mutex_;  // guards the members below; a leaf lock
  std::map<std::u16string, Stored> entries_;
  std::set<std::u16string> listed_;
  std::set<std::u16string> made_;  // folders the drive made (MarkMade)
  // When each folder was last marked listed.
  std::map<std::u16string, std::chrono::steady_clock::time_point> listedAt_;
  std::map<std::u16string, SetTime> setTimes_;
  uint64_t stamp_ = 0;  // raised by each ListingBegins
};

DirectoryCache& Directories();

}  // namespace tessory
