// The listing steps that FindFiles, RefreshParentDirectory and LookupListed
// share: turning a listed record into a RemoteEntry and listing one folder of
// the NAS into the DirectoryCache.
#pragma once

#include <string>

#include "fs/listing/directory_cache.h"
#include "platform/dokan/dokan.h"
#include "platform/wininet/wininet.h"

namespace tessory {

// A record of the narrow listing calls: the name and the short name are
// decoded from UTF-8 (malformed bytes never fail); the other fields are
// copied. Creation and last-access times take the last-write time.
RemoteEntry EntryFromNarrow(const WIN32_FIND_DATAA& data);
// A record of the wide listing calls, with the same time rule.
RemoteEntry EntryFromWide(const WIN32_FIND_DATAW& data);

// Lists `folder` by its path on `connection` (narrow calls decoded from
// UTF-8 when the session's listingUsesUtf8 is 1, wide calls otherwise;
// the server lists it without entering it where it can) and stores every
// entry under `folder` + "/" + name; hands each entry to `fill` first when
// it is given. An empty folder and a listing that ends normally answer 0
// and mark `folder` as listed; any other failure (also a path that is not
// a folder under exactly that spelling) answers -1 (entries already stored
// stay). The listing handle is closed here; the connection stays the
// caller's, in whatever folder it was.
int ListFolderOn(HINTERNET connection, const std::u16string& folder,
                 PFillFindData fill, PDOKAN_FILE_INFO info);

// Lists `folder` on a pooled connection as FindFiles does. 0 or -1.
int ListFolder(const std::u16string& folder, PFillFindData fill,
               PDOKAN_FILE_INFO info);

}  // namespace tessory
