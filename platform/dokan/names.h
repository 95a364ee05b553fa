// The file names of the callbacks and the paths of FUSE.
//
// A callback sees a UTF-16 name rooted at "\" with "\" between components
// ("\docs\a.txt"; the root is "\"). FUSE hands over "/"-rooted byte paths,
// UTF-8 as a rule; bytes that are not UTF-8 cross as the escapes of text.h
// both ways, so such a name keeps its bytes from the kernel to the NAS and
// back.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace tessory::drive_host {

// "/" becomes u"\\", "/a/b" becomes u"\\a\\b". Returns false when a
// component holds a backslash: a callback would read it as a separator,
// so such a name cannot be served (the caller answers EINVAL).
bool CallbackNameFromPath(const char* path, std::u16string* name);

// The folder that holds a callback name: u"\\a\\b" -> u"\\a",
// u"\\a" -> u"\\"; the root's parent is the root.
std::u16string ParentName(std::u16string_view name);

// The callback name of the entry `leaf` of the folder `folder`:
// (u"\\", u"a") -> u"\\a", (u"\\a", u"b") -> u"\\a\\b".
std::u16string ChildName(std::u16string_view folder, std::u16string_view leaf);

// The UTF-8 directory-entry name of a listed entry. Returns false for the
// names a POSIX folder cannot hold or that the host adds itself ("", ".",
// "..", names with "/") and for names with "\", which could not be opened
// (see CallbackNameFromPath).
bool EntryNameFromFindData(const WIN32_FIND_DATAW& data, std::string* name);

// A mount point text "X:\", "X:" or "X" (either letter case): the upper-case
// letter, or 0 when the text names no drive letter.
WCHAR DriveLetterFromMountPoint(LPCWSTR mountPoint);

}  // namespace tessory::drive_host
