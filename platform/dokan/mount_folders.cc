/*
 * Maps a drive letter to a folder under a configurable root (the root plus the upper-case letter),
 * creates that folder while recording which levels it made so they can be removed again, and
 * detaches mounts. Where the kernel refuses an unprivileged umount, unmounting falls back to
 * fusermount3. The exported Dokan-style functions at the end wrap these.
 */
#include "platform/dokan/mount_folders.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/dokan/dokan.h"
#include "platform/dokan/mount_table.h"
#include "platform/win32/text.h"

extern char** environ;

namespace tessory::drive_host {

namespace {

// The configured mount root; empty means the default.
class MountRoot final {
 public:
  void Set(std::u16string folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = std::move(folder);
  }

  std::string Get() const {
    std::u16string folder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      folder = folder_;
    }
    // Trailing slashes are dropped except for a lone "/". For example, "/mnt/x//" becomes
    // "/mnt/x", and MountFolderOf('e') then gives "/mnt/x/E".
    std::string root = folder.empty() ? DefaultRoot() : Utf16ToUtf8(folder);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
  }

 private:
  static std::string DefaultRoot() {
    const char* home = getenv("HOME");
    // An unset or empty HOME falls through to the password database, then to /tmp.
    if (home != nullptr && *home != '\0') return std::string(home) + "/Tessory";
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // If the 4096-byte buffer is too small, getpwuid_r fails and the /tmp default is used.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 &&
        found != nullptr) {
      return std::string(found->pw_dir) + "/Tessory";
    }
    return "/tmp/Tessory";
  }

  mutable std::mutex mutex_;  // guards folder_; a leaf lock
  std::u16string folder_;
};

MountRoot& Root() {
  // Never deleted, so calls made during static destruction still reach a live object.
  static MountRoot* root = new MountRoot();
  return *root;
}

bool ValidLetter(WCHAR letter) {
  return (letter >= u'A' && letter <= u'Z') ||
         (letter >= u'a' && letter <= u'z');
}

char UpperLetter(WCHAR letter) {
  // 'e' and 'E' share one folder.
  if (letter >= u'a' && letter <= u'z') letter = letter - u'a' + u'A';
  return static_cast<char>(letter);
}

// mkdir -p, noting each folder it made. A folder that another process's
// RemoveMadeFolders took away between two steps is made again.
int MakeFolders(const std::string& path, std::vector<std::string>* made) {
  // Only ENOENT, a parent vanishing between two mkdir steps, triggers another pass, up to three in
  // total.
  constexpr int kAttempts = 3;
  int error = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error = 0;
    // Searching from index 1 skips the leading "/", so "/a/b" tries "/a" and then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string prefix =
          slash == std::string::npos ? path : path.substr(0, slash);
      if (mkdir(prefix.c_str(), 0755) == 0) {
        // Deduplicated, because a folder made again on a later pass would otherwise be listed
        // twice.
        if (std::find(made->begin(), made->end(), prefix) == made->end()) {
          made->push_back(prefix);
        }
      } else if (errno != EEXIST) {
        error = errno;
        break;
      }
      if (slash == std::string::npos) break;
    }
    if (error != ENOENT) break;
  }
  if (error != 0) return error;
  struct stat st {};
  // EEXIST is also returned when the path is a file, hence the final type check.
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool RunFusermountUnmount(const std::string& folder) {
  char program[] = "fusermount3";
  char unmount[] = "-u";
  char lazy[] = "-z";
  char quiet[] = "-q";
  std::string target = folder;
  // argv needs mutable char*, hence the local arrays and the copy of the folder.
  char* argv[] = {program, unmount, lazy, quiet, target.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  // An interrupted wait is retried; success requires a normal exit with status 0.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string MountFolderOf(WCHAR letter) {
  if (!ValidLetter(letter)) return "";
  return Root().Get() + "/" + UpperLetter(letter);
}

std::string CanonicalMountFolderOf(WCHAR letter) {
  if (!ValidLetter(letter)) return "";
  char resolved[PATH_MAX];
  // realpath needs the root to exist and resolves its symlinks, so the result can be compared by
  // string with mount table entries.
  if (realpath(Root().Get().c_str(), resolved) == nullptr) return "";
  std::string root(resolved);
  // Prevents "//E" when the root is "/".
  if (root != "/") root.push_back('/');
  return root + UpperLetter(letter);
}

int MakeMountFolder(WCHAR letter, std::vector<std::string>* made) {
  const std::string folder = MountFolderOf(letter);
  if (folder.empty()) return EINVAL;
  return MakeFolders(folder, made);
}

void RemoveMadeFolders(const std::vector<std::string>& made) {
  // rmdir removes only an empty folder that is no mount point: whatever a
  // user or another mount put there keeps it.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    // Deepest first, so children go before parents; the first failure stops the loop, since the
    // parents above could not be removed either.
    if (rmdir(folder->c_str()) != 0) return;
  }
}

bool UnmountFolder(const std::string& folder) {
  // MNT_DETACH detaches lazily and UMOUNT_NOFOLLOW does not follow a symlink at the target. Only
  // EPERM falls back to fusermount3.
  if (umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) return true;
  if (errno != EPERM) return false;
  return RunFusermountUnmount(folder);
}

}  // namespace tessory::drive_host

using tessory::drive_host::CanonicalMountFolderOf;
using tessory::drive_host::IsFuseType;
using tessory::drive_host::MountFolderOf;
using tessory::drive_host::ReadMountTable;
using tessory::drive_host::Root;
using tessory::drive_host::TopMountAt;

void DokanSetMountRoot(LPCWSTR folder) {
  // A null folder restores the default root.
  Root().Set(folder == nullptr ? std::u16string() : std::u16string(folder));
}

std::u16string DokanMountFolder(WCHAR driveLetter) {
  return Utf8ToUtf16(MountFolderOf(driveLetter));
}

BOOL DokanIsDriveInUse(WCHAR driveLetter) {
  const std::string folder = CanonicalMountFolderOf(driveLetter);
  if (folder.empty()) return FALSE;
  // Any mount at the folder counts as in use, FUSE or not.
  return TopMountAt(ReadMountTable(), folder).has_value() ? TRUE : FALSE;
}

BOOL DokanUnmount(WCHAR driveLetter) {
  const std::string folder = CanonicalMountFolderOf(driveLetter);
  if (folder.empty()) return FALSE;
  const auto mount = TopMountAt(ReadMountTable(), folder);
  // Only a FUSE mount is the drive's; anything else at the folder is left.
  if (!mount || !IsFuseType(mount->fsType)) return FALSE;
  return tessory::drive_host::UnmountFolder(folder) ? TRUE : FALSE;
}
