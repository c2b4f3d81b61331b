// The socket query over the system's owner tables (Wine in this project's
// runs): this process's loopback sockets, found by their ports among
// whatever else the host holds.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host.h"
#include "platform/sockets.h"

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

// Sockets held open by a test, closed when it ends.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (const SOCKET s : sockets_)
      closesocket(s);
  }

  // A socket of the address's family bound to it on a port the system
  // chooses; INVALID_SOCKET when that fails.
  SOCKET Bound(int type, const char* address) {
    sockaddr_storage at{};
    int length = 0;
    if (!Address(address, 0, at, length))
      return INVALID_SOCKET;
    const SOCKET s = socket(at.ss_family, type, 0);
    if (s == INVALID_SOCKET)
      return s;
    sockets_.push_back(s);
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
    int length = 0;
    listenPort = PortOf(listener);
    if (client == INVALID_SOCKET || !Address(address, listenPort, to, length) ||
        connect(client, reinterpret_cast<const sockaddr*>(&to), length) != 0)
      return false;
    const SOCKET accepted = accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
      return false;
    sockets_.push_back(accepted);
    clientPort = PortOf(client);
    // A byte each way: Wine finds the owner through the descriptors that a
    // program holds, and its programs take a socket's when they use it.
    char byte = 'x';
    send(client, &byte, 1, 0);
    recv(accepted, &byte, 1, 0);
    send(accepted, &byte, 1, 0);
    recv(client, &byte, 1, 0);
    return true;
  }

  static int PortOf(SOCKET s) {
    sockaddr_storage at{};
    int length = sizeof at;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0)
      return 0;
    return ntohs(at.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&at)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&at)->sin_port);
  }

 private:
  static bool Address(const char* text, int port, sockaddr_storage& at, int& length) {
    const auto p = htons(static_cast<u_short>(port));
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

  std::vector<SOCKET> sockets_;
};

const SocketRecord* Find(const std::vector<SocketRecord>& sockets, SocketProtocol protocol,
                         int localPort, int remotePort) {
  for (const SocketRecord& s : sockets) {
    if (s.protocol == protocol && s.localPort == localPort && s.remotePort == remotePort)
      return &s;
  }
  return nullptr;
}

std::vector<SocketRecord> Query(bool listening) {
  SocketQuery query;
  query.ipv4 = true;
  query.ipv6 = true;
  query.tcp = true;
  query.udp = true;
  query.bytes = true;
  query.listening = listening;
  std::vector<SocketRecord> sockets;
  const std::int32_t result = QuerySockets(query, sockets);
  EXPECT_EQ(result, 0) << HostErrorText(result);
  return sockets;
}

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
  const int udp = Held::PortOf(held.Bound(SOCK_DGRAM, "127.0.0.1"));
  ASSERT_NE(udp, 0);

  using P = SocketProtocol;
  using F = SocketFamily;
  using S = SocketState;
  for (const bool listening : {false, true}) {
    const std::vector<SocketRecord> sockets = Query(listening);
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
      const SocketRecord* s = Find(sockets, protocol, local, remote);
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
      const unsigned char loopback4[4] = {127, 0, 0, 1};
      if (family == F::kIpv4)
        EXPECT_EQ(0, std::memcmp(s->local.data(), loopback4, 4)) << what;
      else
        EXPECT_EQ(s->local[15], 1) << what;
    }
  }
  // Under Wine too, the owner that the table names reaches the record.
  EXPECT_GT(owned, 0);
}

}  // namespace
}  // namespace ostrand
