// The command line that starts a browser handler named by the system (on
// Windows, the ".htm" handler of the registry), for one address.
#pragma once

#include <string>

namespace ostrand::generic {

// The handler's command line cut before its "%1" placeholder (the quoted
// form first), then one blank and the address. A command line without a
// placeholder is kept whole.
std::string HandlerCommandLine(const std::string& handlerCommand, const std::string& address);

}  // namespace ostrand::generic
