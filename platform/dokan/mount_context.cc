/*
 * Implements the mount's shared name sets, recognises libfuse's hidden names, and reads the
 * current request's mount and process through fuse_get_context.
 */
#include "platform/dokan/mount_context.h"

#include "platform/dokan/fuse_api.h"

namespace tessory::drive_host {

void ListedFolders::Add(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.insert(name);
}

bool ListedFolders::Contains(const std::u16string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_.count(name) != 0;
}

bool HiddenNames::IsHiddenName(const std::u16string& name) {
  static const std::u16string kPrefix = u".fuse_hidden";
  constexpr size_t kDigits = 16;
  const size_t slash = name.find_last_of(u"\\/");
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  // Only the last path component is checked, and it must be exactly the prefix plus 16 characters.
  // For example, "\docs\.fuse_hidden" followed by 16 hex digits passes, while a trailing "\a"
  // makes the component "a" and fails.
  if (name.size() - start != kPrefix.size() + kDigits ||
      name.compare(start, kPrefix.size(), kPrefix) != 0) {
    return false;
  }
  for (size_t i = start + kPrefix.size(); i < name.size(); ++i) {
    const char16_t c = name[i];
    // Only lowercase hex digits are accepted; an uppercase digit rejects the name.
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

void HiddenNames::Add(const std::u16string& name, uint64_t inode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Adding a name that is already present replaces its number, so the latest file given that name
  // wins.
  inodes_[name] = inode;
}

bool HiddenNames::Find(const std::u16string& name, uint64_t* inode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = inodes_.find(name);
  if (found == inodes_.end()) return false;
  *inode = found->second;
  return true;
}

bool HiddenNames::Remove(const std::u16string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return inodes_.erase(name) != 0;
}

MountContext& CurrentMount() {
  // This is valid only on a thread serving a request. private_data is what Init returned, which is
  // the MountContext passed at mount.
  return *static_cast<MountContext*>(fuse_get_context()->private_data);
}

ULONG RequestingProcess() {
  return static_cast<ULONG>(fuse_get_context()->pid);
}

DOKAN_FILE_INFO RequestInfo(const MountContext& mount) {
  // Value-initialised, so Context, IsDirectory, DeleteOnClose and the other flags start at zero.
  DOKAN_FILE_INFO info{};
  info.DokanOptions = mount.options;
  info.ProcessId = RequestingProcess();
  return info;
}

}  // namespace tessory::drive_host
