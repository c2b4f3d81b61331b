// The pieces of the Linux TCP table, exposed so that tests can compare the
// two kernel sources and check the block that they become.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/linux/socket_query.h"

namespace ostrand::linux {

struct KernelSocket {
  int state = 0;                // the kernel's TCP state numbering
  unsigned char local[4] = {};  // address bytes in dotted order
  std::uint16_t localPort = 0;  // port number
  unsigned char remote[4] = {};
  std::uint16_t remotePort = 0;
  std::uint64_t inode = 0;  // 0 when no file refers to it (time-wait)
};

// Every TCP socket that the IPv4 table holds, through sock_diag netlink: the
// AF_INET sockets, then the AF_INET6 ones that carry IPv4 (both ends
// IPv4-mapped or unspecified, and not V6ONLY), each in the kernel's order.
// Sockets that are only bound stay out. 0, or the errno that refused it.
int ReadSocketsByNetlink(std::vector<KernelSocket>& sockets);

// The same from the text of /proc/net/tcp and /proc/net/tcp6, which cannot
// tell V6ONLY: a socket on :: counts as dual-stack there. 0, or the errno of
// opening /proc/net/tcp (a missing tcp6 only means no IPv6).
int ReadSocketsFromProc(std::vector<KernelSocket>& sockets);
// Parse those texts; lines that do not parse, and in tcp6 sockets with a
// real IPv6 address, are skipped.
void ParseProcNetTcp(std::string_view text, std::vector<KernelSocket>& sockets);
void ParseProcNetTcp6(std::string_view text, std::vector<KernelSocket>& sockets);

// What the socket query (socket_query.h) reads for the table: TCP of both
// families, listening kept, only-bound sockets and byte counts left out.
SocketReading TableReading();

// The table's rows among the query's sockets, in their order: IPv4 ones, and
// a dual-stack socket on :: (not V6ONLY) as 0.0.0.0.
void AppendTableSockets(const std::vector<HostSocket>& found, std::vector<KernelSocket>& sockets);

// The Windows numbering of a kernel state (established 5, listen 2, ...);
// 0 for a state the kernel may add later.
std::int32_t WindowsStateOf(int kernelState);

// The table block: row count, then 28-byte rows in the sockets' order.
std::vector<unsigned char> BuildTcpTable(
    const std::vector<KernelSocket>& sockets,
    const std::unordered_map<std::uint64_t, std::int32_t>& owners);

}  // namespace ostrand::linux
