#include <cerrno>

#include "platform/socket_events.h"

namespace ostrand {

// The in-memory host has no sockets to hear of, and waits for nothing.
std::int32_t OpenSocketEvents(SocketEventSource& source) {
  source.handle = -1;
  return ENOSYS;
}

bool IsMissingPrivilege(std::int32_t code) {
  return code == EPERM || code == EACCES;
}

std::int32_t WaitForSocketEvents(SocketEventSource&, double, std::vector<SocketRecord>&) {
  return 0;
}

void CloseSocketEvents(SocketEventSource& source) {
  source.handle = -1;
}

}  // namespace ostrand
