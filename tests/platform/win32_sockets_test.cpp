// The socket query over the system's owner tables (Wine in this project's
// runs): this process's loopback sockets, found by their ports among
// whatever else the host holds.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host.h"
#include "platform/sockets.h"
#include "tests/support/socket_rows.h"

namespace ostrand {
namespace {

class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

void CloseWinsock(SOCKET s) {
  closesocket(s);
}

// Sockets held open by a test, closed when it ends.
class Held : public testing::HeldSockets<SOCKET, CloseWinsock> {
 public:
  // A socket of the address's family bound to it on a port the system
  // chooses; INVALID_SOCKET when that fails.
  SOCKET Bound(int type, const char* address) {
    sockaddr_storage at{};
    socklen_t length = 0;
    if (!testing::SocketAddressOf(address, 0, at, length))
      return INVALID_SOCKET;
    const SOCKET s = socket(at.ss_family, type, 0);
    if (s == INVALID_SOCKET)
      return s;
    Keep(s);
    if (bind(s, reinterpret_cast<const sockaddr*>(&at), length) != 0)
      return INVALID_SOCKET;
    return s;
  }

  // A connection over address, both ends held: the client's port and the
  // listener's; false when it cannot be made here.
  bool Connection(const char* address, int& clientPort, int& listenPort) {
    const SOCKET listener = Bound(SOCK_STREAM, address);
    if (listener == INVALID_SOCKET || listen(listener, 4) != 0)
      return false;
    const SOCKET client = Bound(SOCK_STREAM, address);
    sockaddr_storage to{};
    socklen_t length = 0;
    listenPort = testing::PortOf(listener);
    if (client == INVALID_SOCKET || !testing::SocketAddressOf(address, listenPort, to, length) ||
        connect(client, reinterpret_cast<const sockaddr*>(&to), length) != 0)
      return false;
    const SOCKET accepted = accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return false;
    Keep(accepted);
    clientPort = testing::PortOf(client);
    // A byte each way: Wine finds the owner through the descriptors that a
    // program holds, and its programs take a socket's when they use it.
    char byte = 'x';
    send(client, &byte, 1, 0);
    recv(accepted, &byte, 1, 0);
    send(accepted, &byte, 1, 0);
    recv(client, &byte, 1, 0);
    return true;
  }
};

using testing::FindSocket;

// Wine (8.0 here) looks a socket's owner up among the Unix descriptors that
// its programs hold, but wineserver keeps most sockets' descriptors to
// itself, so many rows come without an owner there (newer Wine asks
// wineserver itself). Windows names the owner of every one.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Win32Sockets, FindsThisProcesssLoopbackSocketsWithTheirOwner) {
  Held held;
  const auto self = static_cast<std::int32_t>(GetCurrentProcessId());
  const bool ownerMayBeMissing = UnderWine();
  int owned = 0;
  int client4 = 0, listen4 = 0, client6 = 0, listen6 = 0;
  ASSERT_TRUE(held.Connection("127.0.0.1", client4, listen4));
  const bool ipv6 = held.Connection("::1", client6, listen6);
  const int udp = testing::PortOf(held.Bound(SOCK_DGRAM, "127.0.0.1"));
  ASSERT_NE(udp, 0);

  using P = SocketProtocol;
  using F = SocketFamily;
  using S = SocketState;
  for (const bool listening : {false, true}) {
    const std::vector<SocketRecord> sockets = testing::QueryAllSockets(listening, true);
    for (const auto& [what, protocol, family, local, remote, state, onlyListening] : {
             std::tuple{"TCP 127.0.0.1 client", P::kTcp, F::kIpv4, client4, listen4,
                        S::kEstablished, false},
             std::tuple{"TCP 127.0.0.1 server", P::kTcp, F::kIpv4, listen4, client4,
                        S::kEstablished, false},
             std::tuple{"TCP 127.0.0.1 listener", P::kTcp, F::kIpv4, listen4, 0, S::kListen, true},
             std::tuple{"TCP ::1 client", P::kTcp, F::kIpv6, client6, listen6, S::kEstablished,
                        false},
             std::tuple{"UDP 127.0.0.1, only bound", P::kUdp, F::kIpv4, udp, 0, S::kNone, true},
         }) {
      if (family == F::kIpv6 && !ipv6) {
        std::cout << "IPv6 loopback cannot connect here: " << what << " left out\n";
        continue;
      }
      SocketAddress address{};
      if (family == F::kIpv4)
        address = {127, 0, 0, 1};
      else
        address[15] = 1;
      const SocketRecord* s = FindSocket(sockets, protocol, address, local, remote);
      if (onlyListening && !listening) {
        EXPECT_EQ(s, nullptr) << what << " listed without `listening`";
        continue;
      }
      ASSERT_NE(s, nullptr) << what;
      EXPECT_EQ(s->family, family) << what;
      EXPECT_EQ(s->state, state) << what;
      if (ownerMayBeMissing && s->pid == 0)
        std::cout << what << ": no owner under Wine\n";
      else
        EXPECT_EQ(s->pid, self) << what;
      owned += s->pid == self ? 1 : 0;
      EXPECT_FALSE(s->bytesSent.has_value()) << what;
      EXPECT_EQ(s->cookie, 0u) << what;
    }
  }
  // Under Wine too, the owner that the table names reaches the record.
  EXPECT_GT(owned, 0);
}

}  // namespace
}  // namespace ostrand
