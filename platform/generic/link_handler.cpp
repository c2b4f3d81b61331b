/*
 * Turns a handler's registered command line into the command that opens one given address.
 */
#include "platform/generic/link_handler.h"

namespace ostrand::generic {

std::string HandlerCommandLine(const std::string& handlerCommand, const std::string& address) {
  std::string command = handlerCommand;
  std::size_t cut = command.find("\"%1\"");
  if (cut == std::string::npos)
    cut = command.find("%1");
  // Erases from the placeholder to the end, dropping any arguments written after it.
  if (cut != std::string::npos)
    command.erase(cut);
  command += ' ';
  command += address;
  return command;
}

}  // namespace ostrand::generic
