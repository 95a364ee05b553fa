// The calls on names: folders, deletes, renames, attributes, security,
// temporary names and emptying a folder.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/file.h"
#include "platform/win32/file_internal.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

namespace tessory::win32 {
namespace {

// Returns FALSE so that a caller can set the error and leave in one statement, as in `return
// FailWith(code);`.
BOOL FailWith(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// lstat, or FALSE-worthy failure with the path-aware error set.
bool StatName(const std::string& osPath, struct stat* info) {
  // lstat does not follow a final symbolic link, so the callers below see and act on the link
  // itself. ErrorFromErrnoAtPath picks the error from the path: a missing name gives
  // ERROR_FILE_NOT_FOUND, a missing folder on the way gives ERROR_PATH_NOT_FOUND.
  if (lstat(osPath.c_str(), info) == 0) return true;
  SetLastError(ErrorFromErrnoAtPath(errno, osPath.c_str()));
  return false;
}

// Device and inode name one file whatever name reaches it. The share table is keyed by this pair.
FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{info.st_dev, info.st_ino};
}

BOOL Move(LPCWSTR existing, LPCWSTR target, bool replace) {
  std::string from, to;
  if (!ToOsPath(existing, &from) || !ToOsPath(target, &to)) return FALSE;
  struct stat source;
  if (!StatName(from, &source)) return FALSE;
  // The share check comes before the same-name shortcut, so a move of a name onto itself still
  // fails while a handle holds the file without delete sharing.
  if (!ShareAllowsRemoval(IdentityOf(source))) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  if (from == to) return TRUE;

  struct stat existingTarget;
  // A missing target is no failure here. A target in a missing folder is left for rename to
  // report.
  const bool targetExists = lstat(to.c_str(), &existingTarget) == 0;
  if (targetExists && !replace) return FailWith(ERROR_ALREADY_EXISTS);
  if (targetExists) {
    // Two names for one file (a hard link) skip the checks that follow, which guard against losing
    // a different file.
    const bool sameFile = IdentityOf(existingTarget) == IdentityOf(source);
    if (!sameFile) {
      // Windows replaces files only, and not read-only ones.
      if (S_ISDIR(existingTarget.st_mode) || S_ISDIR(source.st_mode) ||
          (S_ISREG(existingTarget.st_mode) &&
           IsReadOnlyMode(existingTarget.st_mode))) {
        return FailWith(ERROR_ACCESS_DENIED);
      }
      if (!ShareAllowsRemoval(IdentityOf(existingTarget))) {
        return FailWith(ERROR_SHARING_VIOLATION);
      }
    }
  }

  int result;
  if (replace) {
    result = rename(from.c_str(), to.c_str());
  } else {
    // The check above may race with another creator; RENAME_NOREPLACE
    // closes the gap where the file system supports it.
    result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                       RENAME_NOREPLACE);
    // EINVAL (the file system lacks the flag) and ENOSYS (the kernel lacks the call) fall back to
    // plain rename, which replaces.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = rename(from.c_str(), to.c_str());
    }
  }
  if (result != 0) {
    if (errno == EEXIST && !replace) return FailWith(ERROR_ALREADY_EXISTS);
    // The source was there a moment ago: a missing name is on the target's
    // side.
    return FailWith(ErrorFromErrnoAtPath(errno, to.c_str()));
  }
  // Tells the share table the file's new absolute name, keyed by the identity taken before the
  // rename.
  ShareFileRenamed(IdentityOf(source), AbsolutePath(to));
  return TRUE;
}

DWORD AttributesOf(const struct stat& info) {
  // A folder reports FILE_ATTRIBUTE_DIRECTORY alone, whatever its mode. A file with no write bits
  // reports FILE_ATTRIBUTE_READONLY, any other file FILE_ATTRIBUTE_ARCHIVE.
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return IsReadOnlyMode(info.st_mode) ? FILE_ATTRIBUTE_READONLY
                                      : FILE_ATTRIBUTE_ARCHIVE;
}

// Removes everything inside the open folder `folder`; symbolic links are
// removed, never followed. Keeps going after a failure; the first failure's
// error is returned (ERROR_SUCCESS when all is gone).
DWORD RemoveInside(int folder, const std::string& keep = std::string()) {
  std::vector<std::string> names;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
    // duplicate and `folder` stays open for the unlinkat calls below.
    int listFd = dup(folder);
    if (listFd < 0) return ErrorFromErrno(errno);
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr) {
      close(listFd);
      return ErrorFromErrno(errno);
    }
    // The duplicate shares its read position with `folder`, so listing starts from the first entry
    // even if the folder was read before.
    rewinddir(dir);
    // All names are collected before anything is removed, so the folder is not changed while it is
    // being read.
    while (const dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // `keep` is compared only at this level: the recursive call passes none, so the same name
      // deeper down is removed.
      if (name != "." && name != ".." && name != keep) {
        names.push_back(std::move(name));
      }
    }
    closedir(dir);
  }
  DWORD firstError = ERROR_SUCCESS;
  auto note = [&firstError](DWORD code) {
    if (firstError == ERROR_SUCCESS) firstError = code;
  };
  for (const std::string& name : names) {
    // unlinkat with flags 0 removes files and symbolic links without following them. ENOENT means
    // the entry is already gone, which counts as success.
    if (unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // EISDIR or EPERM is what unlinkat gives for a folder. Other errors are noted, and the loop
    // moves on to the next name.
    if (errno != EISDIR && errno != EPERM) {
      note(ErrorFromErrno(errno));
      continue;
    }
    // O_NOFOLLOW refuses a link put in the folder's place since the listing, so only a real folder
    // is entered.
    int sub = openat(folder, name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      note(ErrorFromErrno(errno));
      continue;
    }
    UniqueFd subFolder(sub);
    struct stat info;
    // A folder its owner made unwritable is still emptied, as Windows
    // empties read-only folders.
    if (fstat(sub, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
      // Removing entries needs write and search permission on the folder. Example: a folder at
      // 0500 becomes 0700 before it is emptied.
      fchmod(sub, info.st_mode | S_IRWXU);
    }
    DWORD inner = RemoveInside(sub);
    if (inner != ERROR_SUCCESS) {
      note(inner);
      continue;
    }
    // The folder is removed only once its own contents are gone. An inner failure leaves it in
    // place.
    if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(ErrorFromErrno(errno));
    }
  }
  return firstError;
}

// The number GetTempFileNameW tries first: a process-wide counter that
// starts at the tick count, so that calls do not retry each other's names.
UINT NextTempNumber() {
  // Initialised once, in a thread-safe way, from the low 16 bits of the tick count. fetch_add
  // hands each caller a different start, and the caller masks it back to 16 bits.
  static std::atomic<UINT> next{GetTickCount() & 0xFFFF};
  return next.fetch_add(1);
}

}  // namespace
}  // namespace tessory::win32

using tessory::win32::FailWith;
using tessory::win32::ToOsPath;

BOOL CreateDirectoryW(LPCWSTR path, void*) {
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return FALSE;
  // For the user alone, as the files made in it (CreateFileW).
  if (mkdir(osPath.c_str(), 0700) == 0) return TRUE;
  // Only a missing folder on the way gives ENOENT here.
  return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                  : ErrorFromErrno(errno));
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  using namespace tessory::win32;
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return FALSE;
  struct stat info;
  // Found with lstat, so a symbolic link to a folder is not a folder here and fails with
  // ERROR_DIRECTORY.
  if (!StatName(osPath, &info)) return FALSE;
  if (!S_ISDIR(info.st_mode)) return FailWith(ERROR_DIRECTORY);
  if (!ShareAllowsRemoval(IdentityOf(info))) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  if (rmdir(osPath.c_str()) == 0) return TRUE;
  // EEXIST, which POSIX allows rmdir to give for a non-empty folder, maps to ERROR_DIR_NOT_EMPTY.
  // Every other errno goes through the path-aware mapping.
  return FailWith(errno == EEXIST
                      ? ERROR_DIR_NOT_EMPTY
                      : ErrorFromErrnoAtPath(errno, osPath.c_str()));
}

BOOL DeleteFileW(LPCWSTR path) {
  using namespace tessory::win32;
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return FALSE;
  struct stat info;
  if (!StatName(osPath, &info)) return FALSE;
  // Only regular files are held back by missing write bits. A symbolic link is removed whatever
  // its mode, and its target stays.
  if (S_ISDIR(info.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  if (S_ISREG(info.st_mode) && IsReadOnlyMode(info.st_mode)) {
    return FailWith(ERROR_ACCESS_DENIED);
  }
  if (!ShareAllowsRemoval(IdentityOf(info))) {
    return FailWith(ERROR_SHARING_VIOLATION);
  }
  if (unlink(osPath.c_str()) == 0) return TRUE;
  return FailWith(ErrorFromErrnoAtPath(errno, osPath.c_str()));
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  return tessory::win32::Move(existing, target, false);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  return tessory::win32::Move(existing, target,
                              (flags & MOVEFILE_REPLACE_EXISTING) != 0);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return FALSE;
  // Checked after the path, so a bad path reports its own error first.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  struct stat info;
  // stat follows links, so the attributes of a link's target are changed.
  if (stat(osPath.c_str(), &info) != 0) {
    return FailWith(ErrorFromErrnoAtPath(errno, osPath.c_str()));
  }
  // Windows ignores the read-only attribute of folders; so do we.
  if (S_ISDIR(info.st_mode)) return TRUE;
  mode_t mode = info.st_mode & 07777;
  // Setting read-only clears all three write bits. Clearing it adds back only the owner's write
  // bit, and only when no write bit is set. Example: 0664 becomes 0444, then 0644. Other attribute
  // bits are ignored.
  mode_t wanted =
      (attributes & FILE_ATTRIBUTE_READONLY)
          ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH)
          : (tessory::win32::IsReadOnlyMode(mode) ? mode | S_IWUSR : mode);
  // chmod runs only when the mode actually changes.
  if (wanted != mode && chmod(osPath.c_str(), wanted) != 0) {
    return FailWith(ErrorFromErrno(errno));
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return INVALID_FILE_ATTRIBUTES;
  struct stat info;
  if (stat(osPath.c_str(), &info) != 0) {
    SetLastError(ErrorFromErrnoAtPath(errno, osPath.c_str()));
    return INVALID_FILE_ATTRIBUTES;
  }
  return tessory::win32::AttributesOf(info);
}

BOOL GetFileSecurityW(LPCWSTR path, DWORD requestedInformation,
                      void* securityDescriptor, DWORD length,
                      DWORD* lengthNeeded) {
  std::string osPath;
  if (!ToOsPath(path, &osPath)) return FALSE;
  // The needed size is written even on failure, so this out-value must exist.
  if (lengthNeeded == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (stat(osPath.c_str(), &info) != 0) {
    return FailWith(ErrorFromErrnoAtPath(errno, osPath.c_str()));
  }
  *lengthNeeded = sizeof(PosixFileSecurity);
  // On a short buffer nothing is written into it.
  if (securityDescriptor == nullptr || length < sizeof(PosixFileSecurity)) {
    return FailWith(ERROR_INSUFFICIENT_BUFFER);
  }
  // Zero-initialised, so the fields that were not asked for stay 0.
  PosixFileSecurity record{};
  record.revision = 1;
  record.control = SE_SELF_RELATIVE;
  if (requestedInformation & OWNER_SECURITY_INFORMATION) {
    record.present |= OWNER_SECURITY_INFORMATION;
    record.ownerUid = info.st_uid;
  }
  if (requestedInformation & GROUP_SECURITY_INFORMATION) {
    record.present |= GROUP_SECURITY_INFORMATION;
    record.groupGid = info.st_gid;
  }
  // The access list stands for the permission bits, including setuid, setgid and sticky. A SACL
  // request matches none of these branches.
  if (requestedInformation & DACL_SECURITY_INFORMATION) {
    record.present |= DACL_SECURITY_INFORMATION;
    record.mode = info.st_mode & 07777;
  }
  memcpy(securityDescriptor, &record, sizeof(record));
  return TRUE;
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique,
                      LPWSTR tempFileName) {
  using namespace tessory::win32;
  if (tempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string osFolder;
  if (!ToOsPath(folder, &osFolder)) return 0;
  struct stat info;
  // Any failure of stat, or a name that is not a folder, is reported as ERROR_DIRECTORY.
  if (stat(osFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // The name joins the folder with the separator the folder text uses.
  std::u16string base(folder);
  // The separator added is the last one the folder text already uses, or `\` when it has none.
  // Example: "/tmp/cache" gets "/".
  if (base.back() != u'\\' && base.back() != u'/') {
    size_t last = base.find_last_of(u"\\/");
    base.push_back(last == std::u16string::npos ? u'\\' : base[last]);
  }
  if (prefix != nullptr) base += Terminated(prefix, 3);

  // The low 16 bits in uppercase hex without padding, so 1 to 4 digits. Example: 0x1A2B gives
  // "1A2B", 10 gives "A". hex[8] holds the longest, "FFFF", with room to spare.
  auto nameOf = [&base](UINT number) {
    char hex[8];
    snprintf(hex, sizeof(hex), "%X", number & 0xFFFF);
    return base + Utf8ToUtf16(hex) + u".tmp";
  };
  // On a name too long for MAX_PATH units, the output is set to an empty string and the error is
  // ERROR_FILENAME_EXCED_RANGE.
  auto store = [tempFileName](const std::u16string& name) {
    if (CopyBounded(name, tempFileName, MAX_PATH)) return true;
    tempFileName[0] = 0;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  };
  // A given number only names the file: nothing is created and the folder is not searched.
  if (unique != 0) return store(nameOf(unique)) ? unique : 0;

  UINT number = NextTempNumber();
  // At most 0xFFFF tries, one for each non-zero 16-bit number, starting from the counter and
  // wrapping.
  for (UINT tries = 0; tries < 0xFFFF; ++tries, ++number) {
    number &= 0xFFFF;
    // 0 is skipped because a return of 0 means failure.
    if (number == 0) number = 1;
    std::u16string name = nameOf(number);
    // A name that cannot fit goes through store, which fails and sets the error.
    if (name.size() >= MAX_PATH) return store(name) ? number : 0;
    std::string osName;
    ToOsPath(name.c_str(), &osName);
    // O_EXCL makes the check and the creation one step, so two callers never both take one name.
    // Mode 0600 matches CreateFileW's files.
    int fd =
        open(osName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return store(name) ? number : 0;
    }
    // Only a taken name moves on to the next number. Any other error ends the search.
    if (errno != EEXIST) {
      SetLastError(ErrorFromErrnoAtPath(errno, osName.c_str()));
      return 0;
    }
  }
  // Reached only when every one of the 0xFFFF numbers is taken.
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL DeleteFolderContents(LPCWSTR folder, LPCWSTR keep) {
  using namespace tessory::win32;
  std::string osPath;
  if (!ToOsPath(folder, &osPath)) return FALSE;
  // Kept in UTF-8 to compare with the names readdir gives.
  const std::string kept = keep != nullptr ? Utf16ToUtf8(keep) : std::string();
  // Without O_NOFOLLOW, the folder itself may be reached through a link. Only what is inside it is
  // never followed.
  int fd = open(osPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailWith(ErrorFromErrnoAtPath(errno, osPath.c_str()));
  UniqueFd owned(fd);
  DWORD error = RemoveInside(owned.get(), kept);
  if (error != ERROR_SUCCESS) return FailWith(error);
  return TRUE;
}
