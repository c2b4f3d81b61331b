// The system's word that a socket has gone, for a recorder that polls: a
// connection that opens and closes between two polls is still heard of,
// with its final state and byte counts. On Linux the sock_diag broadcast
// groups of destroyed TCP and UDP sockets, both families; most kernels
// want CAP_NET_ADMIN to join them. One implementation per system (platform/linux/,
// platform/win32/, platform/fake/).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sockets.h"

namespace ostrand {

struct SocketEventSource {
  std::intptr_t handle = -1;  // -1: not listening
  // Notifications that the system dropped because they came faster than
  // they were read.
  std::uint64_t lost = 0;
};

// Starts listening. 0, or the system's failure code: EPERM (Linux) without
// the privilege, ENOSYS where the system has no such notifications; the
// source then stays unopened and WaitForSocketEvents only waits.
std::int32_t OpenSocketEvents(SocketEventSource& source);

// True when the failure code of OpenSocketEvents means that the privilege
// to listen is missing (rather than the system being unable to).
bool IsMissingPrivilege(std::int32_t code);

// Waits up to `seconds`, appending every destroyed socket that the system
// reports meanwhile to `gone` (no PID, no inode: the socket is already
// gone); returns sooner when a signal arrives. 0, or the system's failure
// code of reading.
std::int32_t WaitForSocketEvents(SocketEventSource& source, double seconds,
                                 std::vector<SocketRecord>& gone);

void CloseSocketEvents(SocketEventSource& source);

}  // namespace ostrand
