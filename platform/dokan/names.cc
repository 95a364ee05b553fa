/*
 * Converts FUSE's "/" UTF-8 paths into the callbacks' "\" UTF-16 names and back, and picks the
 * drive letter out of a mount point text; the functions are pure.
 */
#include "platform/dokan/names.h"

#include "platform/win32/text.h"

namespace tessory::drive_host {

bool CallbackNameFromPath(const char* path, std::u16string* name) {
  std::u16string out = Utf8ToUtf16(path);
  for (char16_t& unit : out) {
    // Checked before any "/" is turned into "\", so only backslashes from the path itself are
    // refused; *name is left untouched on failure.
    if (unit == u'\\') return false;
    if (unit == u'/') unit = u'\\';
  }
  // Only an empty path gets here empty, since "/" already became "\".
  if (out.empty()) out.assign(1, u'\\');
  *name = std::move(out);
  return true;
}

std::u16string ParentName(std::u16string_view name) {
  const size_t last = name.rfind(u'\\');
  // No separator, or one only at index 0, means the root holds the name: "\a" gives "\".
  if (last == std::u16string_view::npos || last == 0) return u"\\";
  return std::u16string(name.substr(0, last));
}

std::u16string ChildName(std::u16string_view folder, std::u16string_view leaf) {
  std::u16string name(folder);
  if (name.empty() || name.back() != u'\\') name += u'\\';
  name += leaf;
  return name;
}

bool EntryNameFromFindData(const WIN32_FIND_DATAW& data, std::string* name) {
  const std::u16string_view units = Terminated(data.cFileName, MAX_PATH);
  if (units.empty() || units == u"." || units == u"..") return false;
  if (units.find_first_of(u"/\\") != std::u16string_view::npos) return false;
  *name = Utf16ToUtf8(units);
  return true;
}

WCHAR DriveLetterFromMountPoint(LPCWSTR mountPoint) {
  if (mountPoint == nullptr) return 0;
  WCHAR letter = mountPoint[0];
  if (letter >= u'a' && letter <= u'z') letter = letter - u'a' + u'A';
  if (letter < u'A' || letter > u'Z') return 0;
  const std::u16string_view rest(mountPoint + 1);
  // Example: "x:\" folds to 'X' with rest ":\"; "X\" leaves "\" and gives 0.
  if (rest.empty() || rest == u":" || rest == u":\\") return letter;
  return 0;
}

}  // namespace tessory::drive_host
