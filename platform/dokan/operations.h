// The FUSE operation table of the host: each operation turns one kernel
// request into the callbacks Windows would call for it.
#pragma once

#include "platform/dokan/fuse_api.h"

namespace tessory::drive_host {

// How long the kernel may keep a name's attributes and a resolved name.
// The callbacks answer attribute requests without the NAS (from the
// listings they keep), so asking again is cheap; a second keeps a NAS
// change that a new listing has brought in from hiding for longer than a
// second. Missing names are not kept at all: a name the callbacks do not
// know yet becomes known with the next listing of its folder.
constexpr double kAttributeTimeoutSeconds = 1.0;
constexpr double kEntryTimeoutSeconds = 1.0;
constexpr double kNegativeTimeoutSeconds = 0.0;

// The table; the private data of each mount is its MountContext.
const fuse_operations& HostOperations();

}  // namespace tessory::drive_host
