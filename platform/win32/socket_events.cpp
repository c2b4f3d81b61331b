#include <windows.h>

#include <algorithm>
#include <cmath>

#include "platform/socket_events.h"

namespace ostrand {

// Windows tells no socket's end; the recorder polls only (and is not
// available on Windows yet).
std::int32_t OpenSocketEvents(SocketEventSource& source) {
  source.handle = -1;
  return ERROR_NOT_SUPPORTED;
}

bool IsMissingPrivilege(std::int32_t code) {
  return code == ERROR_ACCESS_DENIED;
}

std::int32_t WaitForSocketEvents(SocketEventSource&, double seconds, std::vector<SocketRecord>&) {
  if (seconds > 0)
    Sleep(static_cast<DWORD>(std::ceil(std::min(seconds, 86400.0) * 1000)));
  return 0;
}

void CloseSocketEvents(SocketEventSource& source) {
  source.handle = -1;
}

}  // namespace ostrand
