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

MountContext& CurrentMount() {
  return *static_cast<MountContext*>(fuse_get_context()->private_data);
}

ULONG RequestingProcess() {
  return static_cast<ULONG>(fuse_get_context()->pid);
}

DOKAN_FILE_INFO RequestInfo(const MountContext& mount) {
  DOKAN_FILE_INFO info{};
  info.DokanOptions = mount.options;
  info.ProcessId = RequestingProcess();
  return info;
}

}  // namespace tessory::drive_host
