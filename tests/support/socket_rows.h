// The socket query as the host tests ask it, on either system: every kind of
// socket, and this test's own rows found by their ports among whatever else
// the host holds.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/host.h"
#include "platform/sockets.h"

namespace ostrand::testing {

// The row of this local address and these ports: another program may hold
// the same port numbers on other addresses.
inline const SocketRecord* FindSocket(const std::vector<SocketRecord>& sockets,
                                      SocketProtocol protocol, const SocketAddress& local,
                                      int localPort, int remotePort) {
  for (const SocketRecord& s : sockets) {
    if (s.protocol == protocol && s.local == local && s.localPort == localPort &&
        s.remotePort == remotePort)
      return &s;
  }
  return nullptr;
}

// The socket address of an IPv4 or IPv6 address text and a port; false when
// the text is neither.
inline bool SocketAddressOf(const char* text, int port, sockaddr_storage& at, socklen_t& length) {
  const auto p = htons(static_cast<std::uint16_t>(port));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = p;
    length = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
  if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = p;
    length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// The local port of a socket (a descriptor, or a Winsock SOCKET); 0 when
// the system does not say.
template <typename Socket>
int PortOf(Socket s) {
  sockaddr_storage at{};
  socklen_t length = sizeof at;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0)
    return 0;
  return ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
}

// Sockets that a test holds open, each closed by Closer (the system's way,
// as the test wants it) when the holder goes, or earlier through Close.
template <typename Socket, void (*Closer)(Socket)>
class HeldSockets {
 public:
  HeldSockets() = default;
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;
  ~HeldSockets() {
    for (const Socket s : sockets_)
      Closer(s);
  }

  // Closes s now; it is held no longer.
  void Close(Socket s) {
    Closer(s);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), s), sockets_.end());
  }

 protected:
  void Keep(Socket s) { sockets_.push_back(s); }

 private:
  std::vector<Socket> sockets_;
};

// TCP and UDP of the families asked for; a failure fails the test.
inline std::vector<SocketRecord> QueryAllSockets(bool listening, bool bytes = false,
                                                 bool ipv4 = true, bool ipv6 = true) {
  SocketQuery query;
  query.ipv4 = ipv4;
  query.ipv6 = ipv6;
  query.tcp = true;
  query.udp = true;
  query.bytes = bytes;
  query.listening = listening;
  std::vector<SocketRecord> sockets;
  const std::int32_t result = QuerySockets(query, sockets);
  EXPECT_EQ(result, 0) << HostErrorText(result);
  return sockets;
}

}  // namespace ostrand::testing
