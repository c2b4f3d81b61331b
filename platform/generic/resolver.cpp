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

namespace {

// Answers about the name itself; any other failure (EAI_AGAIN, which Windows
// spells WSATRY_AGAIN, a failing server, no memory) says nothing about it.
bool IsAnswerAboutTheName(int result) {
  if (result == EAI_NONAME)
    return true;
#ifdef EAI_NODATA
  if (result == EAI_NODATA)
    return true;
#endif
#ifdef EAI_ADDRFAMILY
  if (result == EAI_ADDRFAMILY)
    return true;
#endif
  return false;
}

}  // namespace

ResolvedName ResolveFirstIpv4(const std::string& name) {
  if (!CanBeHostName(name))
    return {NameLookup::kNoSuchName, {}};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (result != 0) {
    return {IsAnswerAboutTheName(result) ? NameLookup::kNoSuchName : NameLookup::kUnavailable, {}};
  }
  if (found == nullptr)
    return {NameLookup::kNoSuchName, {}};
  ResolvedName resolved;
  char buffer[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  if (inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer) != nullptr)
    resolved = {NameLookup::kFound, buffer};
  freeaddrinfo(found);
  return resolved;
}

}  // namespace ostrand::generic
