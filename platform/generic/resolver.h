// The system resolver's answer for a name, through getaddrinfo, which both
// systems offer alike. Each host's ResolveHostName calls it once its own
// socket library is ready (WinSock must be started first on Windows).
#pragma once

#include <string>

namespace ostrand::generic {

// Dotted text of the first IPv4 address getaddrinfo gives for name, or the
// empty text. Names that cannot be DNS names are refused without a query.
std::string ResolveFirstIpv4(const std::string& name);

}  // namespace ostrand::generic
