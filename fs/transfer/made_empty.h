// The names this drive has just made on the NAS as empty files, while
// nothing else has been stored under them. The first upload of such a name
// may store straight to it instead of to a temporary name and a rename: a
// store that fails there cannot leave less than the empty file the NAS had
// (its content is kept in the pending store as after any failed upload).
//
// Any upload, stream, rename or delete of a name, and the release of the
// handle that made it, ends its mark: the short road is taken at most once
// per creation, while that handle is open or by its own release, and never
// where the NAS may hold content kept nowhere else. Any thread may call
// these; the lock is a leaf lock (no remote call under it).
#pragma once

#include <cstdint>
#include <string>

namespace tessory {

// `path` has just been made on the NAS as an empty file by this drive, for
// the handle `owner` (its Context).
void NoteMadeEmpty(const std::u16string& path, uint64_t owner);

// The handle `owner` is released: the mark it made for `path`, if any,
// ends (a later writer finds whatever happened to the file meanwhile).
void EndMadeEmptyBy(const std::u16string& path, uint64_t owner);

// Whether `path` was marked and nothing has been stored under it since;
// ends the mark either way.
bool TakeMadeEmpty(const std::u16string& path);

// Ends the marks of `path` and of every name under it (a folder renamed or
// removed, an upload of the name starting another way).
void ForgetMadeEmptyUnder(const std::u16string& path);

}  // namespace tessory
