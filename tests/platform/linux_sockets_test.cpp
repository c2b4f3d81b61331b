// The typed socket query (sockets.h) against the live kernel, and its
// /proc fallback on fixed texts. ctest runs this program twice: inside a
// private network namespace (tests/support/in_netns.sh) whose loopback also
// holds OSTRAND_NETNS_IPV4 and OSTRAND_NETNS_IPV6, where the namespace's
// sockets are all this process's own; and on the host as it is, where the
// namespace tests skip and the rest find their own rows by their ports.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "connections/snapshot.h"
#include "platform/host.h"
#include "platform/linux/tcp_table.h"
#include "platform/sockets.h"
#include "tests/support/eventually.h"
#include "tests/support/proc_net_line.h"
#include "tests/support/socket_rows.h"

namespace ostrand {
namespace {

using testing::PortOf;
using testing::ProcNetLine;

// ---- Sockets of either family -------------------------------------------------

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// An address text of either family, with a port.
Endpoint EndpointOf(const std::string& address, int port) {
  Endpoint e;
  EXPECT_TRUE(testing::SocketAddressOf(address.c_str(), port, e.storage, e.length)) << address;
  return e;
}

// The 16 bytes that the query gives for an address text (IPv4 in front).
SocketAddress BytesOf(const std::string& address) {
  SocketAddress bytes{};
  const int family = address.find(':') == std::string::npos ? AF_INET : AF_INET6;
  EXPECT_EQ(inet_pton(family, address.c_str(), bytes.data()), 1) << address;
  return bytes;
}

std::uint64_t InodeOf(int fd) {
  struct stat s {};
  return fstat(fd, &s) == 0 ? s.st_ino : 0;
}

// Closes with a reset for TCP, so that no TIME_WAIT lingers.
void CloseWithReset(int fd) {
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
}

// Sockets held open by the test, closed (with a reset) when it ends.
class Held : public testing::HeldSockets<int, CloseWithReset> {
 public:
  // A socket of address's family (AF_INET6 for `v6 ...` texts too), bound
  // to address on a port of the kernel's choice; -1 when that fails.
  int Bound(int type, const std::string& address, bool v6only = false) {
    const Endpoint at = EndpointOf(address, 0);
    const int fd = socket(at.storage.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return -1;
    Keep(fd);
    if (at.storage.ss_family == AF_INET6) {
      const int only = v6only ? 1 : 0;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&at.storage), at.length) != 0)
      return -1;
    return fd;
  }

  int Listener(const std::string& address, bool v6only = false) {
    const int fd = Bound(SOCK_STREAM, address, v6only);
    if (fd >= 0 && listen(fd, 8) != 0)
      return -1;
    return fd;
  }

  // Connects fd to address:port; for TCP, accepts on listener and returns
  // the accepted end (for UDP, returns fd).
  int Connect(int fd, const std::string& address, int port, int listener = -1) {
    const Endpoint to = EndpointOf(address, port);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.length) != 0)
      return -1;
    if (listener < 0)
      return fd;
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted >= 0)
      Keep(accepted);
    return accepted;
  }
};

using testing::Eventually;
using testing::FindSocket;
using testing::QueryAllSockets;

// ---- In the private namespace -------------------------------------------------

const std::string kIpv4 = OSTRAND_NETNS_IPV4;
const std::string kIpv6 = OSTRAND_NETNS_IPV6;

// Empty when this process runs in a namespace of its own (loopback its only
// interface) that holds both addresses; else why the tests skip.
std::string WhyNotInNamespace() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr)
    return "the network interfaces cannot be listed";
  std::string others;
  for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
    if (std::strcmp(n->if_name, "lo") != 0)
      others += std::string(" ") + n->if_name;
  }
  if_freenameindex(names);
  if (!others.empty())
    return "not in a private network namespace (interfaces" + others +
           "); ctest runs this program through tests/support/in_netns.sh";
  Held probe;
  for (const std::string& address : {kIpv4, kIpv6}) {
    if (probe.Bound(SOCK_DGRAM, address) < 0)
      return "the namespace's loopback does not hold " + address;
  }
  return {};
}

#define SKIP_UNLESS_IN_NAMESPACE()               \
  do {                                           \
    const std::string why = WhyNotInNamespace(); \
    if (!why.empty())                            \
      GTEST_SKIP() << why;                       \
  } while (false)

// One socket the query must find, by its ports.
struct Expected {
  const char* what;
  SocketProtocol protocol;
  SocketFamily family;
  std::string local;
  int localPort;
  std::string remote;  // "" for none: zeros
  int remotePort;
  SocketState state;
  bool onlyWhenListening;
  bool v6only = false;
};

// The namespace's sockets, each case of the query once.
struct NamespaceSockets {
  Held held;
  int tcp4Listen = 0;
  int tcp4Client = -1, tcp4Server = -1;
  int tcp6Client = -1, tcp6Server = -1;
  int mappedClient = -1, mappedServer = -1;
  int dualListen = -1;
  std::vector<Expected> expected;

  NamespaceSockets() {
    const auto port = PortOf<int>;
    // TCP over IPv4, and an AF_INET6 client of the same listener through
    // ::ffff:IPV4 (carrying IPv4).
    const int l4 = held.Listener(kIpv4);
    tcp4Listen = port(l4);
    tcp4Client = held.Bound(SOCK_STREAM, kIpv4);
    tcp4Server = held.Connect(tcp4Client, kIpv4, tcp4Listen, l4);
    mappedClient = held.Bound(SOCK_STREAM, "::ffff:" + kIpv4);
    mappedServer = held.Connect(mappedClient, "::ffff:" + kIpv4, tcp4Listen, l4);
    // TCP over IPv6.
    const int l6 = held.Listener(kIpv6, true);
    tcp6Client = held.Bound(SOCK_STREAM, kIpv6, true);
    tcp6Server = held.Connect(tcp6Client, kIpv6, port(l6), l6);
    // Listeners on :: that take IPv6 only, and both families.
    const int v6only = held.Listener("::", true);
    dualListen = held.Listener("::");
    // UDP connected over each family, and UDP only bound.
    const int u4a = held.Bound(SOCK_DGRAM, kIpv4);
    const int u4b = held.Bound(SOCK_DGRAM, kIpv4);
    held.Connect(u4a, kIpv4, port(u4b));
    const int u6a = held.Bound(SOCK_DGRAM, kIpv6, true);
    const int u6b = held.Bound(SOCK_DGRAM, kIpv6, true);
    held.Connect(u6a, kIpv6, port(u6b));
    const int uBound = held.Bound(SOCK_DGRAM, kIpv4);
    for (const int fd : {l4, tcp4Client, tcp4Server, mappedClient, mappedServer, l6, tcp6Client,
                         tcp6Server, v6only, dualListen, u4a, u4b, u6a, u6b, uBound})
      EXPECT_GE(fd, 0);

    using P = SocketProtocol;
    using F = SocketFamily;
    using S = SocketState;
    expected = {
        {"TCP IPv4 client", P::kTcp, F::kIpv4, kIpv4, port(tcp4Client), kIpv4, tcp4Listen,
         S::kEstablished, false},
        {"TCP IPv4 server", P::kTcp, F::kIpv4, kIpv4, tcp4Listen, kIpv4, port(tcp4Client),
         S::kEstablished, false},
        {"TCP IPv4 listener", P::kTcp, F::kIpv4, kIpv4, tcp4Listen, "", 0, S::kListen, true},
        {"TCP IPv6 client", P::kTcp, F::kIpv6, kIpv6, port(tcp6Client), kIpv6, port(l6),
         S::kEstablished, false},
        {"TCP IPv6 listener (V6ONLY)", P::kTcp, F::kIpv6, kIpv6, port(l6), "", 0, S::kListen, true,
         true},
        {"TCP AF_INET6 client to ::ffff:IPv4", P::kTcp, F::kIpv4, kIpv4, port(mappedClient), kIpv4,
         tcp4Listen, S::kEstablished, false},
        {"V6ONLY listener on ::", P::kTcp, F::kIpv6, "::", port(v6only), "", 0, S::kListen, true,
         true},
        {"dual-stack listener on ::", P::kTcp, F::kIpv6, "::", port(dualListen), "", 0, S::kListen,
         true},
        {"UDP IPv4 connected", P::kUdp, F::kIpv4, kIpv4, port(u4a), kIpv4, port(u4b), S::kNone,
         false},
        {"UDP IPv6 connected", P::kUdp, F::kIpv6, kIpv6, port(u6a), kIpv6, port(u6b), S::kNone,
         false},
        {"UDP only bound", P::kUdp, F::kIpv4, kIpv4, port(uBound), "", 0, S::kNone, true},
    };
  }
};

void ExpectRecord(const SocketRecord& s, const Expected& e) {
  EXPECT_EQ(s.family, e.family) << e.what;
  EXPECT_EQ(s.state, e.state) << e.what;
  EXPECT_EQ(s.local, BytesOf(e.local)) << e.what;
  EXPECT_EQ(s.remote, e.remote.empty() ? SocketAddress{} : BytesOf(e.remote)) << e.what;
  EXPECT_EQ(s.pid, getpid()) << e.what;
  EXPECT_NE(s.cookie, 0u) << e.what;
  EXPECT_EQ(s.v6only, e.v6only) << e.what;
}

TEST(LinuxSocketsInNamespace, FindsEachKindWithFamilyStateAndOwner) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  for (const bool listening : {false, true}) {
    const std::vector<SocketRecord> sockets = QueryAllSockets(listening);
    for (const Expected& e : held.expected) {
      const SocketRecord* s =
          FindSocket(sockets, e.protocol, BytesOf(e.local), e.localPort, e.remotePort);
      if (e.onlyWhenListening && !listening) {
        EXPECT_EQ(s, nullptr) << e.what << " is listed without `listening`";
        continue;
      }
      ASSERT_NE(s, nullptr) << e.what << (listening ? " (listening)" : "");
      ExpectRecord(*s, e);
      EXPECT_FALSE(s->bytesSent.has_value()) << e.what;
      EXPECT_FALSE(s->bytesReceived.has_value()) << e.what;
    }
  }
}

TEST(LinuxSocketsInNamespace, AsksForEachFamilyApart) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  for (const bool ipv4 : {false, true}) {
    const std::vector<SocketRecord> sockets = QueryAllSockets(true, false, ipv4, !ipv4);
    for (const Expected& e : held.expected) {
      const bool wanted = (e.family == SocketFamily::kIpv4) == ipv4;
      EXPECT_EQ(
          FindSocket(sockets, e.protocol, BytesOf(e.local), e.localPort, e.remotePort) != nullptr,
          wanted)
          << e.what << (ipv4 ? " asking IPv4" : " asking IPv6");
    }
  }
}

TEST(LinuxSocketsInNamespace, CountsTheBytesOfEachDirectionWhenAsked) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  constexpr std::size_t kOut = 100000;
  constexpr std::size_t kBack = 30000;
  // Sent in full, and read in full on the other side.
  const auto pass = [](int from, int to, std::size_t bytes) {
    std::vector<char> data(bytes, 'x');
    std::size_t done = 0;
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < bytes;) {
        const ssize_t n = send(from, data.data() + sent, bytes - sent, MSG_NOSIGNAL);
        if (n <= 0)
          return;
        sent += static_cast<std::size_t>(n);
      }
    });
    std::vector<char> in(bytes);
    while (done < bytes) {
      const ssize_t n = recv(to, in.data(), bytes - done, 0);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    writer.join();
    return done;
  };
  for (const auto& [what, address, client, server] :
       {std::tuple{"IPv4", kIpv4, held.tcp4Client, held.tcp4Server},
        std::tuple{"IPv6", kIpv6, held.tcp6Client, held.tcp6Server},
        std::tuple{"AF_INET6 carrying IPv4", kIpv4, held.mappedClient, held.mappedServer}}) {
    ASSERT_EQ(pass(client, server, kOut), kOut) << what;
    ASSERT_EQ(pass(server, client, kBack), kBack) << what;
    // The last acknowledgement may still be on its way.
    std::vector<SocketRecord> sockets;
    const SocketRecord* c = nullptr;
    const SocketRecord* s = nullptr;
    const bool counted = Eventually([&] {
      sockets = QueryAllSockets(false, true);
      c = FindSocket(sockets, SocketProtocol::kTcp, BytesOf(address), PortOf(client),
                     PortOf(server));
      s = FindSocket(sockets, SocketProtocol::kTcp, BytesOf(address), PortOf(server),
                     PortOf(client));
      return c != nullptr && s != nullptr && c->bytesSent.value_or(0) >= kOut &&
             s->bytesSent.value_or(0) >= kBack;
    });
    ASSERT_NE(c, nullptr) << what;
    ASSERT_NE(s, nullptr) << what;
    EXPECT_TRUE(counted) << what;
    EXPECT_GE(c->bytesSent.value_or(0), kOut) << what;
    EXPECT_GE(c->bytesReceived.value_or(0), kBack) << what;
    EXPECT_GE(s->bytesSent.value_or(0), kBack) << what;
    EXPECT_GE(s->bytesReceived.value_or(0), kOut) << what;
  }
  // UDP has no counts, even when asked.
  for (const SocketRecord& s : QueryAllSockets(true, true)) {
    if (s.protocol == SocketProtocol::kUdp) {
      EXPECT_FALSE(s.bytesSent.has_value());
      EXPECT_FALSE(s.bytesReceived.has_value());
    }
  }
}

// What the /proc fallback reads from the kernel's own text agrees with
// sock_diag on every socket (no V6ONLY there: its sockets on :: count as
// dual-stack, which keeps them IPv6 all the same).
TEST(LinuxSocketsInNamespace, ProcTextAgreesWithNetlink) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  for (const SocketProtocol protocol : {SocketProtocol::kTcp, SocketProtocol::kUdp}) {
    linux::SocketReading reading;
    reading.protocol = protocol;
    std::vector<linux::HostSocket> byNetlink;
    std::vector<linux::HostSocket> byProc;
    ASSERT_EQ(linux::ReadByNetlink(reading, byNetlink), 0);
    ASSERT_EQ(linux::ReadFromProc(reading, byProc), 0);
    for (const Expected& e : held.expected) {
      if (e.protocol != protocol)
        continue;
      const auto find = [&](const std::vector<linux::HostSocket>& in) -> const linux::HostSocket* {
        for (const auto& s : in) {
          if (s.record.localPort == e.localPort && s.record.remotePort == e.remotePort)
            return &s;
        }
        return nullptr;
      };
      const linux::HostSocket* a = find(byNetlink);
      const linux::HostSocket* b = find(byProc);
      ASSERT_NE(a, nullptr) << e.what;
      ASSERT_NE(b, nullptr) << e.what;
      EXPECT_EQ(b->record.family, e.family) << e.what;
      EXPECT_EQ(b->record.local, a->record.local) << e.what;
      EXPECT_EQ(b->record.remote, a->record.remote) << e.what;
      EXPECT_EQ(b->record.state, a->record.state) << e.what;
      EXPECT_EQ(b->kernelState, a->kernelState) << e.what;
      EXPECT_EQ(b->inode, a->inode) << e.what;
      EXPECT_EQ(b->record.cookie, 0u) << e.what;
    }
  }
}

// The window's 28-byte table on the same sockets: IPv4 TCP only, the
// AF_INET sockets before the AF_INET6 ones, the dual-stack :: listener as
// 0.0.0.0, as it always was.
TEST(LinuxSocketsInNamespace, WindowTableKeepsItsRows) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  std::vector<unsigned char> block;
  ASSERT_EQ(QueryTcpTable(block), 0);
  const ConnectionSnapshot snapshot = DecodeTcpTable(block.data(), block.size());
  ASSERT_TRUE(snapshot.ok);
  const auto at = [](const std::string& address, int port) {
    return address + ":" + std::to_string(port);
  };
  const std::string listen4 = at(kIpv4, held.tcp4Listen);
  const std::string client4 = at(kIpv4, PortOf(held.tcp4Client));
  const std::string mapped = at(kIpv4, PortOf(held.mappedClient));
  // The namespace holds nothing else, so the whole table is known: the
  // kernel's order within each family is its hash order, so rows are
  // compared as a set and the families by position.
  const std::vector<std::tuple<std::string, std::string, int>> inet = {
      {listen4, "0.0.0.0:0", 2},
      {client4, listen4, 5},
      {listen4, client4, 5},
      {listen4, mapped, 5},
  };
  const std::vector<std::tuple<std::string, std::string, int>> inet6 = {
      {mapped, listen4, 5},
      {at("0.0.0.0", PortOf(held.dualListen)), "0.0.0.0:0", 2},
  };
  ASSERT_EQ(snapshot.records.size(), inet.size() + inet6.size());
  for (std::size_t i = 0; i < snapshot.records.size(); ++i) {
    const ConnectionRecord& r = snapshot.records[i];
    const auto& rows = i < inet.size() ? inet : inet6;
    const auto row = std::tuple{r.localEndpoint, r.remoteEndpoint, r.state};
    EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end())
        << i << ": " << r.localEndpoint << " -> " << r.remoteEndpoint << " " << r.state;
    EXPECT_EQ(r.pid, getpid()) << r.localEndpoint << " -> " << r.remoteEndpoint;
  }
}

// A poller with memory walks /proc only for sockets it has not seen, keeps
// the owners it found, and forgets sockets that are gone.
TEST(LinuxSocketsInNamespace, OwnerMemoryWalksProcOnlyForNewSockets) {
  SKIP_UNLESS_IN_NAMESPACE();
  NamespaceSockets held;
  SocketQuery query;
  query.ipv6 = true;
  query.udp = true;
  query.listening = true;
  SocketOwnerMemory memory;
  std::vector<SocketRecord> sockets;
  const auto poll = [&] {
    sockets.clear();
    EXPECT_EQ(QuerySockets(query, sockets, &memory), 0);
  };
  const auto pidOf = [&](int fd, int remotePort, SocketProtocol protocol) {
    const SocketRecord* s = FindSocket(sockets, protocol, BytesOf(kIpv4), PortOf(fd), remotePort);
    return s != nullptr ? s->pid : -1;
  };

  poll();
  EXPECT_EQ(memory.scans, 1u);
  EXPECT_EQ(pidOf(held.tcp4Client, held.tcp4Listen, SocketProtocol::kTcp), getpid());
  EXPECT_EQ(memory.ownerByInode.at(InodeOf(held.tcp4Client)), getpid());

  // Nothing new: no walk, and a remembered owner is taken as it is.
  memory.ownerByInode[InodeOf(held.tcp4Client)] = 4242;
  poll();
  EXPECT_EQ(memory.scans, 1u);
  EXPECT_EQ(memory.generation, 2u);
  EXPECT_EQ(pidOf(held.tcp4Client, held.tcp4Listen, SocketProtocol::kTcp), 4242);

  // A new socket is looked for; the others keep what was remembered.
  const int fresh = held.held.Listener(kIpv4);
  poll();
  EXPECT_EQ(memory.scans, 2u);
  EXPECT_EQ(pidOf(fresh, 0, SocketProtocol::kTcp), getpid());
  EXPECT_EQ(pidOf(held.tcp4Client, held.tcp4Listen, SocketProtocol::kTcp), 4242);

  // A socket that is gone leaves the memory; closing needs no walk.
  const std::uint64_t freshInode = InodeOf(fresh);
  held.held.Close(fresh);
  poll();
  EXPECT_EQ(memory.scans, 2u);
  EXPECT_EQ(memory.ownerByInode.count(freshInode), 0u);
  EXPECT_EQ(memory.ownerByInode.size(), sockets.size());
}

// ---- On any host ----------------------------------------------------------------

// Loopback sockets of this process, found by their ports among whatever else
// the host holds: the query has no listing rule, so loopback is as good as
// any address.
TEST(LinuxSockets, FindsThisProcesssLoopbackSockets) {
  Held held;
  const int l4 = held.Listener("127.0.0.3");
  const int c4 = held.Bound(SOCK_STREAM, "127.0.0.2");
  ASSERT_GE(held.Connect(c4, "127.0.0.3", PortOf(l4), l4), 0);
  const int u4 = held.Bound(SOCK_DGRAM, "127.0.0.2");
  const int u4peer = held.Bound(SOCK_DGRAM, "127.0.0.3");
  ASSERT_GE(held.Connect(u4, "127.0.0.3", PortOf(u4peer)), 0);
  const int l6 = held.Listener("::1", true);
  const int c6 = l6 >= 0 ? held.Bound(SOCK_STREAM, "::1", true) : -1;
  const bool ipv6 = c6 >= 0 && held.Connect(c6, "::1", PortOf(l6), l6) >= 0;

  const std::vector<SocketRecord> sockets = QueryAllSockets(false, true);
  using P = SocketProtocol;
  for (const auto& [what, protocol, local, fd, remotePort, family, state] :
       {std::tuple{"TCP 127.0.0.2", P::kTcp, "127.0.0.2", c4, PortOf(l4), SocketFamily::kIpv4,
                   SocketState::kEstablished},
        std::tuple{"UDP 127.0.0.2", P::kUdp, "127.0.0.2", u4, PortOf(u4peer), SocketFamily::kIpv4,
                   SocketState::kNone},
        std::tuple{"TCP ::1", P::kTcp, "::1", c6, PortOf(l6), SocketFamily::kIpv6,
                   SocketState::kEstablished}}) {
    if (family == SocketFamily::kIpv6 && !ipv6) {
      std::cout << "no IPv6 loopback here: " << what << " left out\n";
      continue;
    }
    const SocketRecord* s = FindSocket(sockets, protocol, BytesOf(local), PortOf(fd), remotePort);
    ASSERT_NE(s, nullptr) << what;
    EXPECT_EQ(s->family, family) << what;
    EXPECT_EQ(s->state, state) << what;
    EXPECT_EQ(s->pid, getpid()) << what;
    EXPECT_EQ(s->bytesSent.has_value(), protocol == P::kTcp) << what;
  }
  // Left out without `listening`.
  EXPECT_EQ(FindSocket(sockets, P::kTcp, BytesOf("127.0.0.3"), PortOf(l4), 0), nullptr);
}

// ---- The /proc fallback on fixed texts --------------------------------------

const std::string kAny6 = "00000000000000000000000000000000";
const std::string kDocumentation6 = "B80D0120000000000000000001000000";  // 2001:db8::1
const std::string kMapped6 = "0000000000000000FFFF0000010200C0";         // ::ffff:192.0.2.1

TEST(LinuxSocketsProcText, ParsesEachFileOfBothProtocols) {
  struct Case {
    const char* what;
    SocketProtocol protocol;
    bool ipv6File;
    std::string line;
    bool listening;  // the reading's
    bool kept;
    SocketFamily family;
    std::string local;
    int localPort;
    std::string remote;
    int remotePort;
    SocketState state;
  };
  using P = SocketProtocol;
  using F = SocketFamily;
  using S = SocketState;
  const std::string established6 = "1 0000000000000000 20 4 0 10 -1";
  const std::string udpTail = "2 0000000000000000 0";
  const std::vector<Case> cases = {
      {"tcp6 real IPv6", P::kTcp, true,
       ProcNetLine(0, kDocumentation6 + ":1F90", kDocumentation6 + ":9C40", "01", "71",
                   "00:00000000", established6),
       false, true, F::kIpv6, "2001:db8::1", 8080, "2001:db8::1", 40000, S::kEstablished},
      {"tcp6 mapped: IPv4", P::kTcp, true,
       ProcNetLine(1, kMapped6 + ":1F90", kMapped6 + ":9C41", "01", "72", "00:00000000",
                   established6),
       false, true, F::kIpv4, "192.0.2.1", 8080, "192.0.2.1", 40001, S::kEstablished},
      {"tcp6 listener on ::", P::kTcp, true,
       ProcNetLine(2, kAny6 + ":1F91", kAny6 + ":0000", "0A", "73"), true, true, F::kIpv6,
       "::", 8081, "::", 0, S::kListen},
      {"tcp6 listener without listening", P::kTcp, true,
       ProcNetLine(3, kAny6 + ":1F91", kAny6 + ":0000", "0A", "73"), false, false, F::kIpv6, "", 0,
       "", 0, S::kNone},
      {"tcp6 time-wait", P::kTcp, true,
       ProcNetLine(4, kDocumentation6 + ":1F90", kDocumentation6 + ":9C42", "06", "0",
                   "03:00000F9F", "3 0000000000000000"),
       false, true, F::kIpv6, "2001:db8::1", 8080, "2001:db8::1", 40002, S::kTimeWait},
      {"udp connected", P::kUdp, false,
       ProcNetLine(5, "010200C0:0035", "010200C0:A000", "01", "74", "00:00000000", udpTail), false,
       true, F::kIpv4, "192.0.2.1", 53, "192.0.2.1", 40960, S::kNone},
      {"udp only bound, listening", P::kUdp, false,
       ProcNetLine(6, "010200C0:0035", "00000000:0000", "07", "75", "00:00000000", udpTail), true,
       true, F::kIpv4, "192.0.2.1", 53, "0.0.0.0", 0, S::kNone},
      {"udp only bound, not listening", P::kUdp, false,
       ProcNetLine(7, "010200C0:0035", "00000000:0000", "07", "75", "00:00000000", udpTail), false,
       false, F::kIpv4, "", 0, "", 0, S::kNone},
      {"udp6 connected", P::kUdp, true,
       ProcNetLine(8, kDocumentation6 + ":0035", kDocumentation6 + ":A001", "01", "76",
                   "00:00000000", udpTail),
       false, true, F::kIpv6, "2001:db8::1", 53, "2001:db8::1", 40961, S::kNone},
      {"udp6 mapped: IPv4", P::kUdp, true,
       ProcNetLine(9, kMapped6 + ":0035", kMapped6 + ":A002", "01", "77", "00:00000000", udpTail),
       false, true, F::kIpv4, "192.0.2.1", 53, "192.0.2.1", 40962, S::kNone},
      {"udp6 bound on :: only", P::kUdp, true,
       ProcNetLine(10, kAny6 + ":0035", kAny6 + ":0000", "07", "78", "00:00000000", udpTail), true,
       true, F::kIpv6, "::", 53, "::", 0, S::kNone},
      {"udp6 short address", P::kUdp, true,
       ProcNetLine(11, "0000:0035", kAny6 + ":0000", "07", "79", "00:00000000", udpTail), true,
       false, F::kIpv6, "", 0, "", 0, S::kNone},
  };
  for (const Case& c : cases) {
    linux::SocketReading reading;
    reading.protocol = c.protocol;
    reading.listening = c.listening;
    std::vector<linux::HostSocket> sockets;
    linux::ParseProcNet("  sl  local_address rem_address   st tx_queue ...\n" + c.line, c.ipv6File,
                        reading, sockets);
    ASSERT_EQ(sockets.size(), c.kept ? 1u : 0u) << c.what;
    if (!c.kept)
      continue;
    const SocketRecord& s = sockets[0].record;
    EXPECT_EQ(s.protocol, c.protocol) << c.what;
    EXPECT_EQ(s.family, c.family) << c.what;
    EXPECT_EQ(s.local, BytesOf(c.local)) << c.what;
    EXPECT_EQ(s.localPort, c.localPort) << c.what;
    EXPECT_EQ(s.remote, BytesOf(c.remote)) << c.what;
    EXPECT_EQ(s.remotePort, c.remotePort) << c.what;
    EXPECT_EQ(s.state, c.state) << c.what;
    EXPECT_EQ(s.cookie, 0u) << c.what;
    EXPECT_FALSE(s.bytesSent.has_value()) << c.what;
  }
}

TEST(LinuxSocketsProcText, LeavesOutTheFamilyNotAskedFor) {
  const std::string text =
      ProcNetLine(0, kMapped6 + ":1F90", kMapped6 + ":9C41", "01", "72") +
      ProcNetLine(1, kDocumentation6 + ":1F90", kDocumentation6 + ":9C40", "01", "71");
  for (const bool ipv4 : {false, true}) {
    linux::SocketReading reading;
    reading.ipv4 = ipv4;
    reading.ipv6 = !ipv4;
    std::vector<linux::HostSocket> sockets;
    linux::ParseProcNet(text, true, reading, sockets);
    ASSERT_EQ(sockets.size(), 1u) << ipv4;
    EXPECT_EQ(sockets[0].record.family, ipv4 ? SocketFamily::kIpv4 : SocketFamily::kIpv6);
  }
}

}  // namespace
}  // namespace ostrand
