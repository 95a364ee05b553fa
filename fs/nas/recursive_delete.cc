#include "fs/nas/recursive_delete.h"

#include <vector>

#include "fs/nas/remote_call_guard.h"
#include "fs/session/paths.h"
#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/text.h"

namespace tessory {
namespace {

constexpr DWORD kListFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE;

// A listed name that names a child of the folder and nothing else.
bool IsChildName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find(u'/') == std::u16string::npos &&
         name.find(u'\\') == std::u16string::npos;
}

bool RemovedOrMissing(BOOL removed) {
  if (removed) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The cache folder of `folder`, then the NAS folder (its refusal is not
// examined: the tree may already be gone).
int RemoveFolder(const std::u16string& folder, HINTERNET connection) {
  if (!RemovedOrMissing(RemoveDirectoryW(CachePathOf(folder).c_str()))) {
    return -1;
  }
  FtpRemoveDirectoryW(connection, folder.c_str());
  return 0;
}

}  // namespace

int RecursiveRemoteDelete(const std::u16string& folder,
                          PooledConnection* connection) {
  if (!*connection) {
    *connection = OpenFtpConnection();
    if (!*connection) return -1;
  }
  HINTERNET ftp = connection->get();
  // Listed by its path, without entering it.
  WIN32_FIND_DATAW data = {};
  InternetHandle find(
      FtpFindFirstFileW(ftp, folder.c_str(), &data, kListFlags, 0));
  if (!find) {
    // Empty; anything else (a folder gone, a listing refused) fails.
    if (GetLastError() != ERROR_NO_MORE_FILES) return -1;
    return RemoveFolder(folder, ftp);
  }

  // The whole listing is read before anything is deleted: the connection
  // carries one listing or command at a time.
  std::vector<std::u16string> files;
  std::vector<std::u16string> subfolders;
  do {
    const std::u16string name(Terminated(data.cFileName, MAX_PATH));
    if (!IsChildName(name)) continue;
    const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    (isFolder ? subfolders : files).push_back(ChildPath(folder, name));
  } while (InternetFindNextFileW(find.get(), &data));
  find.Close();

  for (const std::u16string& file : files) {
    if (!RemovedOrMissing(DeleteFileW(CachePathOf(file).c_str()))) return -1;
    FtpDeleteFileW(ftp, file.c_str());
  }
  for (const std::u16string& subfolder : subfolders) {
    if (RecursiveRemoteDelete(subfolder, connection) != 0) return -1;
  }
  return RemoveFolder(folder, ftp);
}

}  // namespace tessory
