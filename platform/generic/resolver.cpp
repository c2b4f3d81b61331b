#include "platform/generic/resolver.h"

// The one place where the two systems' socket headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#endif

#include "platform/host_names.h"

namespace ostrand::generic {

std::string ResolveFirstIpv4(const std::string& name) {
  if (!CanBeHostName(name))
    return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
    return {};
  std::string text;
  char buffer[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer) != nullptr)
    text = buffer;
  freeaddrinfo(found);
  return text;
}

}  // namespace ostrand::generic
