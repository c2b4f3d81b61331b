// The system resolver's answer for a name, through getaddrinfo, which both
// systems offer alike. Each host's ResolveHostName calls it once its own
// socket library is ready (WinSock must be started first on Windows).
#pragma once

#include <string>

#include "platform/host.h"

namespace ostrand::generic {

// The first IPv4 address getaddrinfo gives for name, as dotted text, and how
// the query ended. Names that cannot be DNS names are refused without a
// query, as names that do not exist.
ResolvedName ResolveFirstIpv4(const std::string& name);

}  // namespace ostrand::generic
