// Where a whole upload puts its bytes before they replace the file: a
// temporary name in the same folder, renamed over the file only once the
// server has accepted every byte, so that an upload that fails (a full
// disk, a dropped connection) never leaves the NAS with less than it had.
//
// Every temporary name in use is noted in a small journal on the local disk
// (beside the pending-upload store) before its first byte is sent and
// forgotten once the name is gone from the NAS (renamed or removed). An
// upload cut short by a crash or a lost connection leaves its note behind;
// the next connect of the same account removes what it names.
//
// Any thread may call these; the journal's files are written whole and the
// process-wide lock that orders them is a leaf lock (no remote call under
// it).
#pragma once

#include <string>

#include "platform/wininet/wininet.h"

namespace tessory {

// A new temporary name in the folder of `remotePath`:
// ".tessory-upload-" followed by 16 hexadecimal digits and ".part". The
// leading dot keeps it out of ordinary folder views while it exists.
std::u16string NewTempUploadPath(const std::u16string& remotePath);

// Whether the last component of `path` has the temporary names' form.
bool IsTempUploadName(const std::u16string& path);

// Notes that `tempPath` of the session's account is about to be written.
// False when the note cannot be written (the upload then must not start).
bool NoteTempUpload(const std::u16string& tempPath);
// The temporary name is gone from the NAS: its note goes.
void ForgetTempUpload(const std::u16string& tempPath);
// The upload has given the temporary name up but could not remove it from
// the NAS: the note stays for the next connect to act on.
void LeaveTempUpload(const std::u16string& tempPath);

// Renames the complete `tempPath` over `remotePath` on `connection` and
// forgets its note. False when the server refused (the temporary name is
// then still the caller's to drop).
bool PutTempInPlace(HINTERNET connection, const std::u16string& tempPath,
                    const std::u16string& remotePath);
// An upload to `tempPath` failed: removes what the server kept of it (a
// full disk gets its space back) and forgets the note, or, when that
// cannot be done now (`connection` null or refused), leaves the note for
// the next connect.
void DropTempUpload(HINTERNET connection, const std::u16string& tempPath);

// At connect: removes from the NAS every temporary name that the journal
// holds for the session's account (an interrupted upload's leftover), and
// its note once it is gone (or was never made). Answers how many notes are
// left (the NAS could not be asked).
int RemoveLeftTempUploads();

// For tests: the temporary names noted for the session's account.
int CountNotedTempUploads();

}  // namespace tessory
