// The Linux host against the live kernel. Sockets use 127.0.0.2 to
// 127.0.0.4 and ::1 only, so nothing leaves the machine and nothing collides with
// services on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "connections/snapshot.h"
#include "interaction/context_menu.h"
#include "platform/data_paths.h"
#include "platform/fake/fake_controls.h"
#include "platform/host.h"
#include "platform/linux/processes.h"
#include "platform/linux/tcp_table.h"
#include "platform/text.h"
#include "tests/support/loopback.h"
#include "tests/support/name_cases.h"
#include "tests/support/proc_net_line.h"

// The process environment, passed to posix_spawn so that every child runs with the test's own
// variables.
extern char** environ;

namespace ostrand {
namespace {

namespace fs = std::filesystem;

// ---- Sockets -----------------------------------------------------------------

// A listener on 127.0.0.3 with one accepted connection from 127.0.0.2.
struct LoopbackPair {
  // Members are built in declaration order: loopback first, then the connection it makes, then the
  // descriptors and ports read from them. Reordering these fields would read a member that is not
  // built yet.
  testing::Loopback loopback;
  testing::Loopback::Connection connection = loopback.Connect();
  int client = connection.client;
  int server = connection.server;
  int listenPort = loopback.ListenPort();
  int clientPort = testing::LocalPortOf(client);

  // A constructor cannot return a failure, so a negative server descriptor is only recorded, and
  // the lookups that follow then fail on their own.
  LoopbackPair() { EXPECT_GE(server, 0) << "loopback sockets on 127.0.0.2/127.0.0.3"; }
  std::string ListenEndpoint() const { return "127.0.0.3:" + std::to_string(listenPort); }
  std::string ClientEndpoint() const { return "127.0.0.2:" + std::to_string(clientPort); }
};

// Matches both endpoints as exact text, and the first hit wins. The pointer refers into
// snapshot.records and stays valid only while that snapshot is neither replaced nor destroyed.
const ConnectionRecord* Find(const ConnectionSnapshot& snapshot, const std::string& local,
                             const std::string& remote) {
  for (const auto& record : snapshot.records) {
    if (record.localEndpoint == local && record.remoteEndpoint == remote)
      return &record;
  }
  return nullptr;
}

TEST(LinuxTcpTable, HoldsThisProcesssLoopbackSocketsWithStateAndPid) {
  LoopbackPair pair;
  const ConnectionSnapshot snapshot = TakeConnectionSnapshot();
  ASSERT_TRUE(snapshot.ok);
  const std::int32_t self = getpid();

  const ConnectionRecord* listening = Find(snapshot, pair.ListenEndpoint(), "0.0.0.0:0");
  ASSERT_NE(listening, nullptr);
  EXPECT_EQ(listening->state, 2);
  EXPECT_EQ(listening->pid, self);
  EXPECT_FALSE(IsListedConnection(*listening));

  const ConnectionRecord* outgoing = Find(snapshot, pair.ClientEndpoint(), pair.ListenEndpoint());
  ASSERT_NE(outgoing, nullptr);
  EXPECT_EQ(outgoing->state, 5);
  EXPECT_EQ(outgoing->stateText, StateTextOf(5));
  EXPECT_EQ(outgoing->pid, self);
  EXPECT_TRUE(IsListedConnection(*outgoing));

  const ConnectionRecord* incoming = Find(snapshot, pair.ListenEndpoint(), pair.ClientEndpoint());
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->state, 5);
  EXPECT_EQ(incoming->pid, self);
}

// Polls until the condition holds: a spawned child needs a moment to exec,
// and the kernel a moment to move a closed connection on.
bool Eventually(const std::function<bool()>& condition) {
  // At most 200 tries 10 ms apart, about two seconds, before giving up with false.
  for (int i = 0; i < 200; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// In Windows numbers, 7 is FIN_WAIT2, 8 is CLOSE_WAIT and 11 is TIME_WAIT.
TEST(LinuxTcpTable, ShowsClosingStatesAndNoOwnerForTimeWait) {
  LoopbackPair pair;
  // The client closes first: it waits in FIN_WAIT2, the server in CLOSE_WAIT.
  shutdown(pair.client, SHUT_WR);
  ConnectionSnapshot snapshot;
  const ConnectionRecord* finWait = nullptr;
  const ConnectionRecord* closeWait = nullptr;
  // Each poll takes a fresh snapshot and looks both rows up again, because pointers into the old
  // snapshot die when it is replaced. The poll's result is not checked; the assertions after it
  // report the last state seen.
  Eventually([&] {
    snapshot = TakeConnectionSnapshot();
    finWait = Find(snapshot, pair.ClientEndpoint(), pair.ListenEndpoint());
    closeWait = Find(snapshot, pair.ListenEndpoint(), pair.ClientEndpoint());
    return finWait != nullptr && finWait->state == 7 && closeWait != nullptr &&
           closeWait->state == 8;
  });
  ASSERT_NE(finWait, nullptr);
  ASSERT_NE(closeWait, nullptr);
  EXPECT_EQ(finWait->state, 7);
  EXPECT_EQ(closeWait->state, 8);
  EXPECT_EQ(closeWait->pid, getpid());

  // Both closed: the side that closed first lingers in TIME_WAIT with no
  // file, so no process owns it.
  pair.loopback.Close(pair.client);
  // With both ends closed, the client's row is polled again, and only state 11 ends the poll
  // early.
  pair.loopback.Close(pair.server);
  const ConnectionRecord* timeWait = nullptr;
  Eventually([&] {
    snapshot = TakeConnectionSnapshot();
    timeWait = Find(snapshot, pair.ClientEndpoint(), pair.ListenEndpoint());
    return timeWait != nullptr && timeWait->state == 11;
  });
  ASSERT_NE(timeWait, nullptr);
  EXPECT_EQ(timeWait->state, 11);
  // Pid 0 marks a row whose socket no process holds.
  EXPECT_EQ(timeWait->pid, 0);
}

// The host's sockets as sock_diag tells them and as /proc's text does.
void ReadFromBothSources(std::vector<linux::KernelSocket>& byNetlink,
                         std::vector<linux::KernelSocket>& byProc) {
  // ASSERT in a void helper only leaves the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test. A return of 0 counts as success for both readers.
  ASSERT_EQ(linux::ReadSocketsByNetlink(byNetlink), 0);
  ASSERT_EQ(linux::ReadSocketsFromProc(byProc), 0);
}

TEST(LinuxTcpTable, NetlinkAndProcTextAgree) {
  LoopbackPair pair;
  std::vector<linux::KernelSocket> byNetlink;
  std::vector<linux::KernelSocket> byProc;
  ASSERT_NO_FATAL_FAILURE(ReadFromBothSources(byNetlink, byProc));
  // Ports alone could match some other socket on the host, so the local address must also start
  // with 127.
  auto find = [&](const std::vector<linux::KernelSocket>& sockets, int localPort,
                  int remotePort) -> const linux::KernelSocket* {
    for (const auto& s : sockets) {
      if (s.localPort == localPort && s.remotePort == remotePort && s.local[0] == 127)
        return &s;
    }
    return nullptr;
  };
  // The three rows: client to server, server to client, and the listener, whose remote port is 0.
  for (const auto& [local, remote] :
       {std::pair{pair.clientPort, pair.listenPort}, std::pair{pair.listenPort, pair.clientPort},
        std::pair{pair.listenPort, 0}}) {
    const auto* a = find(byNetlink, local, remote);
    const auto* b = find(byProc, local, remote);
    ASSERT_NE(a, nullptr) << local << " " << remote;
    ASSERT_NE(b, nullptr) << local << " " << remote;
    EXPECT_EQ(a->state, b->state);
    // Only four bytes are compared: the IPv4 address.
    EXPECT_EQ(0, std::memcmp(a->local, b->local, 4));
    EXPECT_EQ(0, std::memcmp(a->remote, b->remote, 4));
    EXPECT_EQ(a->inode, b->inode);
    // Both sources must report the same inode, and a socket this process holds open has a nonzero
    // one.
    EXPECT_NE(a->inode, 0u);
  }
}

using testing::ProcNetLine;

TEST(LinuxTcpTable, ParsesProcTextAndSkipsWhatItDoesNotKnow) {
  const std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n" +
      ProcNetLine(0, "0300007F:1F90", "00000000:0000", "0A", "123456") +
      ProcNetLine(1, "0200007F:9C40", "0300007F:1F90", "06", "0", "03:00000F9F",
                  "3 0000000000000000") +
      "   2: garbage\n" +
      ProcNetLine(3, "0200007F:9C40", "0300007F:1F90", "01", "12x", "00:00000000", "1");
  std::vector<linux::KernelSocket> sockets;
  linux::ParseProcNetTcp(text, sockets);
  ASSERT_EQ(sockets.size(), 2u);
  const unsigned char listenAddress[4] = {127, 0, 0, 3};
  EXPECT_EQ(0, std::memcmp(sockets[0].local, listenAddress, 4));
  EXPECT_EQ(sockets[0].localPort, 8080);
  EXPECT_EQ(sockets[0].remotePort, 0);
  EXPECT_EQ(sockets[0].state, 10);
  EXPECT_EQ(sockets[0].inode, 123456u);
  EXPECT_EQ(sockets[1].localPort, 40000);
  EXPECT_EQ(sockets[1].state, 6);
  EXPECT_EQ(sockets[1].inode, 0u);

  // In the block: Windows state numbers, ports in network order, owners by inode.
  const auto block = linux::BuildTcpTable(sockets, {{123456u, 4321}});
  // Owners go by inode: 123456 maps to 4321, while the TIME_WAIT socket's inode 0 matches nothing,
  // so its row gets pid 0. Decoding shows Linux 10 turned into Windows 2 and Linux 6 into Windows
  // 11.
  const ConnectionSnapshot snapshot = DecodeTcpTable(block.data(), block.size());
  ASSERT_EQ(snapshot.records.size(), 2u);
  EXPECT_EQ(snapshot.records[0].localEndpoint, "127.0.0.3:8080");
  EXPECT_EQ(snapshot.records[0].state, 2);
  EXPECT_EQ(snapshot.records[0].pid, 4321);
  EXPECT_EQ(snapshot.records[1].remoteEndpoint, "127.0.0.3:8080");
  EXPECT_EQ(snapshot.records[1].state, 11);
  EXPECT_EQ(snapshot.records[1].pid, 0);
}

// ---- IPv4 carried by IPv6 sockets ---------------------------------------------

// An AF_INET6 socket bound to address (an IPv6 text such as "::ffff:127.0.0.4"
// or "::"), port chosen by the kernel unless given.
int BoundSocket6(const char* address, bool v6only = false, int port = 0) {
  // V6ONLY is set explicitly either way instead of being left to the system default, so a socket
  // on :: is dual-stack exactly when v6only is false. A failed socket or bind is only recorded,
  // and the descriptor is still returned.
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  const int only = v6only ? 1 : 0;
  EXPECT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET6, address, &sa.sin6_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address;
  return fd;
}

// Reads back the port the kernel picked for the bound socket and turns it into host order.
int PortOf6(int fd) {
  sockaddr_in6 sa{};
  socklen_t length = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  return ntohs(sa.sin6_port);
}

void Connect6(int fd, const char* address, int port) {
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET6, address, &to.sin6_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << address;
}

// Connections that Java, Node or Go servers hold: a dual-stack listener on
// :: with an IPv6-socket client from ::ffff:127.0.0.4 and a plain IPv4 client
// from 127.0.0.2; a listener on ::ffff:127.0.0.3 with an IPv6-socket client.
// Beside them what the IPv4 table must not hold: a V6ONLY listener, a real
// IPv6 connection over ::1, and a socket that is only bound.
struct MappedSockets {
  // Every descriptor made here, listeners, clients and accepted ends alike, is kept in one list so
  // the destructor can close them together.
  std::vector<int> fds;
  int dualPort = 0;              // listener on ::
  int mappedPort = 0;            // listener on ::ffff:127.0.0.3
  int v6onlyPort = 0;            // V6ONLY listener on ::
  int v6Port = 0;                // listener on ::1 (V6ONLY, so that it can share no port)
  int v6ClientPort = 0;          // client of the ::1 connection
  int boundPort = 0;             // bound, nothing else
  std::string mappedClient;      // 127.0.0.4:port -> 127.0.0.3:mappedPort
  std::string dualMappedClient;  // 127.0.0.4:port -> 127.0.0.2:dualPort (both IPv6 sockets)
  std::string dualPlainClient;   // 127.0.0.2:port -> 127.0.0.3:dualPort (AF_INET client)

  int Keep(int fd) {
    fds.push_back(fd);
    return fd;
  }
  // Takes one pending connection off the listener and keeps its descriptor, so the server end
  // stays open while snapshots are taken.
  std::string Accept(int listener) {
    sockaddr_in6 peer{};
    socklen_t length = sizeof peer;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0);
    Keep(fd);
    return std::to_string(ntohs(peer.sin6_port));
  }

  // Listeners are made first so that every connect has a target, and each client is accepted right
  // after it connects.
  MappedSockets() {
    const int dual = Keep(BoundSocket6("::"));
    EXPECT_EQ(listen(dual, 8), 0);
    dualPort = PortOf6(dual);
    const int mapped = Keep(BoundSocket6("::ffff:127.0.0.3"));
    EXPECT_EQ(listen(mapped, 8), 0);
    mappedPort = PortOf6(mapped);
    const int v6only = Keep(BoundSocket6("::", true));
    EXPECT_EQ(listen(v6only, 8), 0);
    v6onlyPort = PortOf6(v6only);
    const int v6 = Keep(BoundSocket6("::1", true));
    EXPECT_EQ(listen(v6, 8), 0);
    v6Port = PortOf6(v6);
    boundPort = PortOf6(Keep(BoundSocket6("::ffff:127.0.0.4")));

    const int a = Keep(BoundSocket6("::ffff:127.0.0.4"));
    Connect6(a, "::ffff:127.0.0.3", mappedPort);
    mappedClient = "127.0.0.4:" + std::to_string(PortOf6(a));
    Accept(mapped);

    const int b = Keep(BoundSocket6("::ffff:127.0.0.4"));
    Connect6(b, "::ffff:127.0.0.2", dualPort);
    dualMappedClient = "127.0.0.4:" + std::to_string(PortOf6(b));
    Accept(dual);

    // A plain AF_INET socket reaches the :: listener at 127.0.0.3. Its client end is an ordinary
    // IPv4 row, while the accepted server end is held by an IPv6 socket.
    const int c = Keep(testing::BoundSocket("127.0.0.2"));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(dualPort));
    inet_pton(AF_INET, "127.0.0.3", &to.sin_addr);
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    dualPlainClient = "127.0.0.2:" + std::to_string(testing::LocalPortOf(c));
    Accept(dual);

    // A real IPv6 connection over ::1, none of whose ports may appear in the IPv4 table.
    const int d = Keep(BoundSocket6("::1", true));
    Connect6(d, "::1", v6Port);
    v6ClientPort = PortOf6(d);
    Accept(v6);
  }
  ~MappedSockets() {
    for (int fd : fds)
      close(fd);
  }
  static std::string At(const char* address, int port) {
    return std::string(address) + ":" + std::to_string(port);
  }
  // The rows that the IPv4 table must hold: local, remote, Windows state.
  std::vector<std::tuple<std::string, std::string, int>> Expected() const {
    return {
        {At("0.0.0.0", dualPort), "0.0.0.0:0", 2},
        {At("127.0.0.3", mappedPort), "0.0.0.0:0", 2},
        {mappedClient, At("127.0.0.3", mappedPort), 5},
        {At("127.0.0.3", mappedPort), mappedClient, 5},
        {dualMappedClient, At("127.0.0.2", dualPort), 5},
        {At("127.0.0.2", dualPort), dualMappedClient, 5},
        {At("127.0.0.3", dualPort), dualPlainClient, 5},  // the server end, mapped
        {dualPlainClient, At("127.0.0.3", dualPort), 5},  // the client, plain IPv4
    };
  }
  // Ports that no row may carry on either end.
  std::vector<int> Absent() const { return {v6onlyPort, v6Port, v6ClientPort, boundPort}; }
};

bool HasPort(const std::string& endpoint, int port) {
  return endpoint.substr(endpoint.rfind(':') + 1) == std::to_string(port);
}

// The block that QueryTcpTable would build from these sockets.
ConnectionSnapshot SnapshotOf(const std::vector<linux::KernelSocket>& sockets) {
  // Every nonzero inode is seeded with pid 0, and FindSocketOwners fills in the owners it finds.
  // Inode 0 belongs to a socket with no file, so it is left out and keeps no owner.
  std::unordered_map<std::uint64_t, std::int32_t> owners;
  for (const auto& s : sockets) {
    if (s.inode != 0)
      owners.emplace(s.inode, 0);
  }
  linux::FindSocketOwners(owners);
  const auto block = linux::BuildTcpTable(sockets, owners);
  return DecodeTcpTable(block.data(), block.size());
}

TEST(LinuxTcpTable, ListsIpv4HeldThroughIpv6SocketsFromBothSources) {
  MappedSockets held;
  std::vector<linux::KernelSocket> byNetlink;
  std::vector<linux::KernelSocket> byProc;
  ASSERT_NO_FATAL_FAILURE(ReadFromBothSources(byNetlink, byProc));
  const std::int32_t self = getpid();
  // Both readers must give the same rows once their sockets are built into a block and decoded.
  for (const auto& [source, sockets] :
       {std::pair{"netlink", &byNetlink}, std::pair{"/proc", &byProc}}) {
    const ConnectionSnapshot snapshot = SnapshotOf(*sockets);
    for (const auto& [local, remote, state] : held.Expected()) {
      const ConnectionRecord* row = Find(snapshot, local, remote);
      ASSERT_NE(row, nullptr) << source << ": " << local << " -> " << remote;
      EXPECT_EQ(row->state, state) << source << ": " << local << " -> " << remote;
      EXPECT_EQ(row->pid, self) << source << ": " << local << " -> " << remote;
    }
    // No row may carry, on either end, a port of the V6ONLY listener, the ::1 pair or the
    // bound-only socket.
    for (const auto& record : snapshot.records) {
      for (int port : held.Absent()) {
        // /proc cannot see V6ONLY, so its listener on :: counts as dual-stack.
        if (std::string(source) == "/proc" && port == held.v6onlyPort &&
            record.localEndpoint == MappedSockets::At("0.0.0.0", port))
          continue;
        EXPECT_FALSE(HasPort(record.localEndpoint, port) || HasPort(record.remoteEndpoint, port))
            << source << ": " << record.localEndpoint << " -> " << record.remoteEndpoint;
      }
    }
  }
}

// Both fixtures are held at once, so one snapshot has plain IPv4 rows and rows from IPv6 sockets
// to compare by position.
TEST(LinuxTcpTable, PutsIpv4SocketsBeforeMappedOnes) {
  MappedSockets held;
  LoopbackPair pair;
  const ConnectionSnapshot snapshot = TakeConnectionSnapshot();
  ASSERT_TRUE(snapshot.ok);
  const auto at = [&](const std::string& local, const std::string& remote) {
    for (std::size_t i = 0; i < snapshot.records.size(); ++i) {
      if (snapshot.records[i].localEndpoint == local &&
          snapshot.records[i].remoteEndpoint == remote)
        return i;
    }
    // A missing row already fails the test; the index 0 only lets the comparisons below run.
    ADD_FAILURE() << local << " -> " << remote;
    return std::size_t{0};
  };
  const std::size_t plain = at(pair.ClientEndpoint(), pair.ListenEndpoint());
  const std::size_t plainClientOfDual =
      at(held.dualPlainClient, MappedSockets::At("127.0.0.3", held.dualPort));
  const std::size_t mapped = at(held.mappedClient, MappedSockets::At("127.0.0.3", held.mappedPort));
  EXPECT_LT(plain, mapped);
  EXPECT_LT(plainClientOfDual, mapped);
}

// The sockets are read while the descriptor is still open, so the bound socket exists in the
// kernel at the moment neither source may list it. The match is on its port plus a local address
// of 127.x.x.2.
TEST(LinuxTcpTable, LeavesOutASocketThatIsOnlyBound) {
  const int fd = testing::BoundSocket("127.0.0.2");
  const int port = testing::LocalPortOf(fd);
  std::vector<linux::KernelSocket> byNetlink;
  std::vector<linux::KernelSocket> byProc;
  ASSERT_NO_FATAL_FAILURE(ReadFromBothSources(byNetlink, byProc));
  close(fd);
  for (const auto* sockets : {&byNetlink, &byProc}) {
    for (const auto& s : *sockets)
      EXPECT_FALSE(s.localPort == port && s.local[0] == 127 && s.local[3] == 2) << s.state;
  }
}

TEST(LinuxTcpTable, ParsesProcTcp6KeepingOnlyWhatCarriesIpv4) {
  const std::string mapped3 = "0000000000000000FFFF00000300007F";  // ::ffff:127.0.0.3
  const std::string mapped4 = "0000000000000000FFFF00000400007F";  // ::ffff:127.0.0.4
  const std::string any = "00000000000000000000000000000000";
  const std::string established = "1 0000000000000000 20 4 0 10 -1";
  const std::string text =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n" +
      // ::ffff:127.0.0.3:8080 <- ::ffff:127.0.0.4:40000, established
      ProcNetLine(0, mapped3 + ":1F90", mapped4 + ":9C40", "01", "5551", "00:00000000",
                  established) +
      // :::8081 listening: dual-stack as far as this text can tell
      ProcNetLine(1, any + ":1F91", any + ":0000", "0A", "5552") +
      // ::1:8082 listening, and a 2001:db8::1 peer: real IPv6, left out
      ProcNetLine(2, "00000000000000000000000001000000:1F92", any + ":0000", "0A", "5553") +
      ProcNetLine(3, mapped3 + ":1F90", "B80D0120000000000000000001000000:9C41", "01", "5554",
                  "00:00000000", established) +
      ProcNetLine(4, mapped3 + ":1F90", "short:9C41", "01", "5555", "00:00000000", "1");
  std::vector<linux::KernelSocket> sockets;
  linux::ParseProcNetTcp6(text, sockets);
  ASSERT_EQ(sockets.size(), 2u);
  const auto block = linux::BuildTcpTable(sockets, {{5551u, 77}, {5552u, 78}});
  const ConnectionSnapshot snapshot = DecodeTcpTable(block.data(), block.size());
  ASSERT_EQ(snapshot.records.size(), 2u);
  EXPECT_EQ(snapshot.records[0].localEndpoint, "127.0.0.3:8080");
  EXPECT_EQ(snapshot.records[0].remoteEndpoint, "127.0.0.4:40000");
  EXPECT_EQ(snapshot.records[0].state, 5);
  EXPECT_EQ(snapshot.records[0].pid, 77);
  EXPECT_EQ(snapshot.records[1].localEndpoint, "0.0.0.0:8081");
  EXPECT_EQ(snapshot.records[1].remoteEndpoint, "0.0.0.0:0");
  EXPECT_EQ(snapshot.records[1].state, 2);
  EXPECT_EQ(snapshot.records[1].pid, 78);
}

// ---- Processes ---------------------------------------------------------------

// A copy of /bin/sleep under a name of the test's choosing, run as a child.
class NamedChild {
 public:
  // The copy lives in a folder named by the test's pid and is made executable for its owner. Run
  // with the argument 30, it stays alive for thirty seconds. The name the host reports for the
  // child is this file's name.
  explicit NamedChild(const std::string& name) {
    dir_ = fs::temp_directory_path() / ("ostrand-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = dir_ / name;
    fs::copy_file("/bin/sleep", path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all);
    const std::string file = path_.string();
    char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>("30"), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, file.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  // Kills and reaps a child that is still owned, so no zombie outlives the test. Removal errors go
  // into ignored instead of being thrown.
  ~NamedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  pid_t pid() const { return pid_; }
  const fs::path& path() const { return path_; }
  // The child has been reaped elsewhere.
  void Forget() { pid_ = -1; }
  // The child's wait status once it has ended.
  int Reap() {
    // Blocks until the child ends, then clears the pid so the destructor leaves it alone.
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  fs::path dir_;
  fs::path path_;
  pid_t pid_ = -1;
};

// Appends the pid and the steady clock's count modulo 1,000,000, so two runs or two tests seldom
// pick the same name. Killing by name would otherwise reach another run's process.
std::string UniqueName(const std::string& stem) {
  return stem + "-" + std::to_string(getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// Pids are handed out below pid_max, so the largest is pid_max - 1, and this process's own pid
// must lie within that range.
TEST(LinuxProcesses, LargestPidIsOneBelowPidMax) {
  std::ifstream file("/proc/sys/kernel/pid_max");
  std::int64_t pidMax = 0;
  ASSERT_TRUE(file >> pidMax);
  EXPECT_EQ(LargestProcessId(), pidMax - 1);
  EXPECT_GT(LargestProcessId(), getpid() - 1);
}

TEST(LinuxProcesses, NamesAChildByItsExecutableFileName) {
  const std::string name = UniqueName("ostrand-child");
  NamedChild child(name);
  // Until the child has exec'd it still carries the test binary's name, so the name is polled.
  ASSERT_TRUE(Eventually([&] { return ProcessNameOf(child.pid()) == name; }))
      << ProcessNameOf(child.pid());

  // The list must be sorted by ascending pid and must hold the child under the same name that
  // ProcessNameOf and QueryProcessName give.
  const auto processes = ListProcesses();
  EXPECT_TRUE(std::is_sorted(processes.begin(), processes.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  const auto entry = std::find_if(processes.begin(), processes.end(),
                                  [&](const ProcessEntry& p) { return p.pid == child.pid(); });
  ASSERT_NE(entry, processes.end());
  EXPECT_EQ(entry->name, name);
  EXPECT_EQ(QueryProcessName(child.pid()), std::optional<std::string>(name));
}

TEST(LinuxProcesses, ConvertsNamesToGbkAndDropsTheDeletedMark) {
  // Names are compared as GBK bytes. Utf8ToGbk must change a non-ASCII name, and the host must
  // report the converted text.
  const std::string name = UniqueName("测试进程");  // not ASCII: arrives as GBK
  NamedChild child(name);
  const std::string gbk = Utf8ToGbk(name);
  ASSERT_NE(gbk, name);
  ASSERT_TRUE(Eventually([&] { return ProcessNameOf(child.pid()) == gbk; }));
  // The kernel marks a removed executable " (deleted)"; the name stays the file's.
  fs::remove(child.path());
  EXPECT_EQ(ProcessNameOf(child.pid()), gbk);
}

TEST(LinuxProcesses, KnowsNoNameForAThreadIdOrAnUnusedPid) {
  std::string ownName;
  // ProcessNameUtf8 reports success as a bool and gives the name through its second argument.
  // ProcessNameOf is that name in GBK.
  ASSERT_TRUE(linux::ProcessNameUtf8(getpid(), ownName));
  EXPECT_EQ(ProcessNameOf(getpid()), Utf8ToGbk(ownName));

  // /proc answers for a thread's id too, but a process list holds none.
  pid_t threadId = 0;
  bool stop = false;
  // The worker publishes its kernel thread id and then waits until told to stop. Both shared
  // variables go through atomic builtins because two threads touch them.
  std::thread worker([&] {
    threadId = static_cast<pid_t>(syscall(SYS_gettid));
    while (!__atomic_load_n(&stop, __ATOMIC_SEQ_CST))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(Eventually([&] { return __atomic_load_n(&threadId, __ATOMIC_SEQ_CST) != 0; }));
  // A thread's id is no process in the list, so it gets no name even though /proc would answer for
  // it.
  EXPECT_EQ(ProcessNameOf(threadId), "");
  __atomic_store_n(&stop, true, __ATOMIC_SEQ_CST);
  worker.join();

  // None of 0, -1 or the largest 32-bit value names a running process, so each gets the empty
  // name.
  for (std::int32_t pid : {0, -1, 0x7FFFFFFF})
    EXPECT_EQ(ProcessNameOf(pid), "") << pid;
}

TEST(LinuxProcesses, TerminatesTheChildByNameIgnoringAsciiCase) {
  const std::string name = UniqueName("Ostrand-Victim");
  NamedChild child(name);
  ASSERT_TRUE(Eventually([&] { return ProcessNameOf(child.pid()) == name; }));
  std::string shouted = name;
  // In the default C locale toupper changes only ASCII letters, so the digits and dashes of the
  // unique suffix stay as they are.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_TRUE(TerminateProcessByName(shouted));
  const int status = child.Reap();
  // The wait status shows the child died from SIGKILL, not from exiting after its thirty seconds.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// "结束进程" with three processes of one executable name: the first in
// snapshot order ends, the other two keep running, and no message is shown.
TEST(LinuxProcesses, EndSelectedProcessEndsOnlyTheFirstOfThreeOfOneName) {
  // Only one NamedChild is made; the other two children are spawned directly from its file, so all
  // three carry one name.
  const std::string name = UniqueName("ostrand-triple");
  NamedChild first(name);
  std::vector<pid_t> others;
  for (int i = 0; i < 2; ++i) {
    const std::string file = first.path().string();
    char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ), 0);
    others.push_back(pid);
  }
  std::vector<pid_t> all = {first.pid(), others[0], others[1]};
  // All three must have exec'd before the snapshot order is read, or one might still show the test
  // binary's name.
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(all.begin(), all.end(), [&](pid_t p) { return ProcessNameOf(p) == name; });
  }));
  // The first of the three in the host's own snapshot order.
  pid_t expected = 0;
  // The first of the three in ListProcesses order is the one EndSelectedProcess must end.
  for (const ProcessEntry& entry : ListProcesses()) {
    if (std::find(all.begin(), all.end(), entry.pid) != all.end()) {
      expected = entry.pid;
      break;
    }
  }
  ASSERT_NE(expected, 0);

  // Clears recorded message boxes so the emptiness check sees only this call. EndSelectedProcess
  // acts on the global selectedProcessName.
  fake::ResetControls();
  selectedProcessName = name;
  EndSelectedProcess();
  EXPECT_TRUE(fake::Controls().messageBoxes.empty());
  ASSERT_TRUE(Eventually([&] {
    int status = 0;
    // With WNOHANG, waitpid returns the pid only once that child has ended, and reaps it then.
    return waitpid(expected, &status, WNOHANG) == expected;
  })) << "the first of the three did not end";
  for (const pid_t pid : all) {
    if (pid == expected)
      continue;
    // A 0 from WNOHANG means the child still runs, and signal 0 checks that the pid exists without
    // touching the process.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << pid << " must keep running";
    EXPECT_EQ(kill(pid, 0), 0) << pid;
  }
  // The spawned extras that still run are killed and reaped here; the first child is left to its
  // destructor.
  for (const pid_t pid : others) {
    if (pid != expected) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // If the first child was the one ended, waitpid above already reaped it, and its pid must not be
  // signalled again.
  if (expected == first.pid())
    first.Forget();
}

TEST(LinuxProcesses, TerminatesNothingForAnUnknownOrEmptyName) {
  // A name no process has, and the empty name, both report that nothing was ended.
  EXPECT_FALSE(TerminateProcessByName(UniqueName("no-such-process-ostrand")));
  EXPECT_FALSE(TerminateProcessByName(""));
}

TEST(LinuxProcesses, ComparesNamesOnWholeCharacters) {
  // kNameCases pairs two names with whether they count as equal when only ASCII case is ignored.
  for (const auto& c : testing::kNameCases)
    EXPECT_EQ(linux::SameNameIgnoringAsciiCase(c.a, c.b), c.same) << c.a << " " << c.b;
}

// ---- Text order ----------------------------------------------------------------

// The order is taken from the environment once per process, so each locale
// is tried in a child of its own. Returns -1, 0, 1, 2 when the locale is not
// installed, or 3 when a sort's keys order the texts otherwise.
int CompareUnderLocale(const char* locale, const std::string& a, const std::string& b) {
  // _exit in the child skips atexit handlers and stdio flushing, so the copied test state is left
  // untouched. order + 1 maps -1, 0, 1 to exit codes 0, 1, 2. The parent subtracts 1, and 99
  // stands for a child that did not exit normally.
  const pid_t pid = fork();
  if (pid == 0) {
    // LC_ALL is set before any comparison, because the order is read from the environment the
    // first time it is needed.
    setenv("LC_ALL", locale, 1);
    if (newlocale(LC_COLLATE_MASK, locale, static_cast<locale_t>(0)) == static_cast<locale_t>(0))
      _exit(3);
    const int order = CompareTextsForUser(a, b);
    // The sort keys must order a and b exactly as the direct comparison does; any disagreement
    // exits with 4.
    if (CompareUserSortKeys(UserSortKey(a).c_str(), UserSortKey(b).c_str()) != order)
      _exit(4);
    _exit(order + 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) - 1 : 99;
}

TEST(LinuxTextOrder, ComparesTheTextsAsCharactersNotGbkBytes) {
  const std::string yi = "\xD2\xBB";  // 一 U+4E00
  const std::string a = "\xB0\xA1";   // 啊 U+554A
  // GBK bytes put 啊 first; the characters' own order puts 一 first.
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", yi, a), -1);
  // Swapped, the order flips, and equal texts give 0. In C.UTF-8 code points decide, so "B" (0x42)
  // precedes "a" (0x61), and the empty text sorts before any other.
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", a, yi), 1);
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", a, a), 0);
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", "B", "a"), -1);
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", "", "a"), -1);
  EXPECT_EQ(CompareUnderLocale("C.UTF-8", "a", ""), 1);
}

TEST(LinuxTextOrder, SortKeysOrderAsTheTextsDo) {
  // Each pair is compared both ways, in a locale with many levels where one is
  // installed; the child fails when the keys disagree with the comparison.
  const std::vector<std::string> texts = {
      "",  "a",  "A",        "a-b",      "ab",         "10.0.0.1:80", "10.0.0.12:8",
      "9", "10", "\xB0\xA1", "\xD2\xBB", "chrome.exe", "Chrome.EXE"};
  // Comparing "a" with itself gives 0 only when the locale is installed and 2 otherwise. That
  // picks en_US.UTF-8, or falls back to C.UTF-8.
  const char* locale = CompareUnderLocale("en_US.UTF-8", "a", "a") == 0 ? "en_US.UTF-8" : "C.UTF-8";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const int forward = CompareUnderLocale(locale, texts[i], texts[j]);
      // Any value outside -1..1 fails the pair, such as 2 for a missing locale, 3 for keys that
      // disagree or 99 for a child that crashed.
      EXPECT_GE(forward, -1) << locale << " " << texts[i] << " " << texts[j];
      EXPECT_LE(forward, 1) << locale << " " << texts[i] << " " << texts[j];
    }
  }
}

TEST(LinuxHost, GivesTheSystemsTextOfAnErrorCode) {
  // These are the C library's English messages for the two codes.
  EXPECT_EQ(HostErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(HostErrorText(EACCES), "Permission denied");
}

TEST(LinuxTextOrder, FollowsTheUsersLocale) {
  // en_US sorts letters before case; pinyin puts 啊 (a) before 一 (yi).
  const int english = CompareUnderLocale("en_US.UTF-8", "B", "a");
  const int chinese = CompareUnderLocale("zh_CN.UTF-8", "\xB0\xA1", "\xD2\xBB");
  // Each installed locale is checked; the test is skipped only when neither is installed.
  if (english == 2 && chinese == 2)
    GTEST_SKIP() << "neither en_US.UTF-8 nor zh_CN.UTF-8 is installed";
  if (english != 2) {
    // 1 means "B" sorts after "a", the opposite of the C.UTF-8 result above.
    EXPECT_EQ(english, 1);
  }
  if (chinese != 2) {
    EXPECT_EQ(chinese, -1);
  }
}

// The system's search order reads this process's environment; a directory
// named QQWry.dat is no file. The variables are restored after.
TEST(LinuxDataPaths, OrderFromTheEnvironmentAndOnlyRegularFiles) {
  // The three variables are saved as optionals, so one that was unset is unset again afterwards
  // rather than set to an empty string.
  const char* names[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  // The relative XDG_DATA_HOME is ignored, so HOME supplies the user entry. The empty entries
  // around /opt/share are skipped, and since the list is not empty, /usr/local/share and
  // /usr/share are not added.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  setenv("XDG_DATA_DIRS", ":/opt/share:", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(
      DatabaseSearchPaths(),
      (std::vector<std::string>{"./QQWry.dat", "/home/someone/.local/share/ostrand/QQWry.dat",
                                "/var/lib/ostrand/QQWry.dat", "/opt/share/ostrand/QQWry.dat"}));
  EXPECT_EQ(UserDataFolder(), "/home/someone/.local/share/ostrand");
  // Without HOME, the account's home folder stands in.
  unsetenv("HOME");
  // rfind('/', 0) is 0 only when the text starts with '/', that is, when the account's folder gave
  // an absolute path.
  EXPECT_EQ(UserDataFolder().rfind('/', 0), 0u) << UserDataFolder();
  // The checks above are EXPECTs, not ASSERTs, so this restore always runs.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i])
      setenv(names[i], saved[i]->c_str(), 1);
    else
      unsetenv(names[i]);
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrand-data-paths-" + std::to_string(getpid()));
  // A directory under the database's own file name must not count as a file.
  std::filesystem::create_directories(dir / "QQWry.dat");
  std::ofstream(dir / "file.dat") << "x";
  EXPECT_FALSE(IsRegularFile((dir / "QQWry.dat").string()));
  EXPECT_TRUE(IsRegularFile((dir / "file.dat").string()));
  EXPECT_FALSE(IsRegularFile((dir / "missing.dat").string()));
  EXPECT_FALSE(IsRegularFile(""));
  // /dev/null exists, but as a character device, not a regular file.
  EXPECT_FALSE(IsRegularFile("/dev/null"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrand
