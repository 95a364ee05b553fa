// The server's letter case of a folder path, found by listing each folder on
// the way down.
#include <vector>

#include "fs/listing.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

std::vector<std::u16string> Components(const std::u16string& path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'/', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The first name of the current folder's listing, in the server's order,
// that equals `component` ignoring ASCII case; false when there is none.
bool FindSpelling(HINTERNET connection, const std::u16string& component,
                  std::u16string* spelling) {
  WIN32_FIND_DATAW data{};
  // Always the wide calls: they decode in the session's character set.
  InternetHandle find(FtpFindFirstFileW(connection, u"*", &data, 0, 0));
  if (!find) return false;
  do {
    std::u16string_view name = Terminated(data.cFileName, MAX_PATH);
    if (AsciiEqualsIgnoreCase(name, component)) {
      spelling->assign(name);
      return true;
    }
  } while (InternetFindNextFileW(find.get(), &data));
  return false;
}

}  // namespace

bool ResolvePathCase(HINTERNET connection, const std::u16string& path,
                     std::u16string* resolved) {
  std::u16string current = u"/";
  for (const std::u16string& component : Components(path)) {
    if (!FtpSetCurrentDirectoryW(connection, current.c_str())) return false;
    std::u16string spelling;
    if (!FindSpelling(connection, component, &spelling)) return false;
    if (current.size() > 1) current.push_back(u'/');
    current.append(spelling);
  }
  if (!FtpSetCurrentDirectoryW(connection, current.c_str())) return false;
  *resolved = current;
  return true;
}

}  // namespace tessory
