// How the harness's FTP servers share out loopback ports (ftp_server.h).
#pragma once

namespace tessory::testing {

// Slots of ports below the kernel's ephemeral range (32768 and up): slot k
// has its control port at kPortBase + k * kSlotPorts and its passive range
// in the ports after it.
inline constexpr int kPortBase = 20000;
inline constexpr int kSlotPorts =
    40;  // 39 passive: the drive reads in parallel
inline constexpr int kSlotCount = 300;

}  // namespace tessory::testing
