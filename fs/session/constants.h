// Sizes and time limits shared by the drive's engine.
#pragma once

#include <cstdint>

namespace tessory {

constexpr uint32_t kGuardTimeoutMs = 3000;
constexpr uint32_t kTransferBlockSize = 65536;
constexpr uint32_t kReadAheadSize = 1024000;
constexpr uint64_t kReadChunkCacheCapacity = 10240000;

}  // namespace tessory
