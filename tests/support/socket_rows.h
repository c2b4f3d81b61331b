// The socket query as the host tests ask it, on either system: every kind of
// socket, and this test's own rows found by their ports among whatever else
// the host holds.
#pragma once

#include <gtest/gtest.h>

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
