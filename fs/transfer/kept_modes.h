// The permission bits the drive shows and keeps for the names on the NAS.
//
// A listing shows a name's mode (its entry's dwReserved0 with
// FTP_FIND_MODE_KNOWN, where the server's listing gives one); a chmod the
// NAS took changes the entry. A chmod of a name the listings do not show
// yet (a file made through the drive whose content is still on its way) is
// remembered and applied once its upload reached the NAS. An upload reaches
// the NAS under a temporary name and a rename, so the file gets the
// server's default mode: a mode known for the name is set again then.
//
// Any thread may call these. The remembered modes have a leaf lock of
// their own; no remote call runs under it.
#pragma once

#include <optional>
#include <string>

#include "platform/win32/types.h"

namespace tessory {

// The mode to show for `path` (at most 07777): a chmod waiting for the
// upload, else the listed one; nothing when neither is known.
std::optional<DWORD> ShownMode(const std::u16string& path);

// A chmod of `path` through the drive. `setOnNas`: the NAS took it now.
// The entry of a listed name shows it; a name not listed yet keeps it for
// its upload (only where the server takes SITE CHMOD at all).
void NoteModeAsked(const std::u16string& path, DWORD mode, bool setOnNas);

// A chmod of `path` while the NAS may not have the name yet: kept for its
// upload, with no round trip now, when `nasLacksName(path)` says the name's
// first upload is still to come (created through the drive, its content on
// its way; the drive's listing shows the name already), or while the mode
// of an upload that just ended is being set (that set sends it after its
// own, in order). False: the caller sets the mode on the NAS.
bool KeepModeForUpload(const std::u16string& path, DWORD mode,
                       bool (*nasLacksName)(const std::u16string&));

// The end of an upload of `path`, in two steps. BeginModeAfterUpload comes
// before the name stops counting as lacking on the NAS: a chmod from then on
// is kept for SetModeAfterUpload, which sets again, with one SITE CHMOD, a
// mode asked before or during the upload, or a listed mode, where it is
// other than the default a server gives an uploaded file (0644), until no
// later chmod waits. SetModeAfterUpload without BeginModeAfterUpload works
// too; CancelModeAfterUpload ends a begun one that has nothing to set.
void BeginModeAfterUpload(const std::u16string& path);
void SetModeAfterUpload(const std::u16string& path);
void CancelModeAfterUpload(const std::u16string& path);

// Forgets every remembered mode (a new connection), or those of `path` and
// the names under it (a delete: a later file of the name is another file).
void ForgetAskedModes();
void ForgetAskedModesUnder(const std::u16string& path);

}  // namespace tessory
