/*
 * Listens for the kernel's notices that TCP and UDP sockets were destroyed and turns each notice
 * into a SocketRecord. It uses a sock_diag netlink socket that has joined the destroy groups.
 * OpenSocketEvents must run first and stores the descriptor in source.handle. WaitForSocketEvents
 * then reads whatever is queued without blocking, polls until its deadline and appends each closed
 * socket to the caller's vector. Notices the kernel drops are counted in source.lost instead of
 * ending the wait, and CloseSocketEvents releases the handle.
 */
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/linux/socket_query.h"
#include "platform/linux/tcp_table.h"
#include "platform/socket_events.h"

namespace ostrand {

namespace {

// Room for a burst of notifications while the recorder writes a poll: each
// one costs the receive buffer about a kilobyte.
constexpr int kReceiveBuffer = 16 << 20;

// The multicast groups OpenSocketEvents joins: destroy notices for TCP and UDP over both families,
// so no other socket events reach this descriptor.
constexpr unsigned kGroups[] = {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET_UDP_DESTROY,
                                SKNLGRP_INET6_TCP_DESTROY, SKNLGRP_INET6_UDP_DESTROY};

// One notification as a socket record; false for one that is no TCP or UDP
// socket of either family.
bool RecordOfMessage(const nlmsghdr* h, SocketRecord& record) {
  // A message of another type, or one too short for the fixed header, is refused before any field
  // is read.
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return false;
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  if (diag->idiag_family != AF_INET && diag->idiag_family != AF_INET6)
    return false;
  int protocol = -1;
  const tcp_info* info = nullptr;
  std::size_t infoSize = 0;
  // left counts the bytes after the header; RTA_OK ends the walk before an attribute would run
  // past them.
  int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const unsigned char*>(diag) +
                                                 NLMSG_ALIGN(sizeof(inet_diag_msg)));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == INET_DIAG_PROTOCOL && RTA_PAYLOAD(a) >= 1)
      protocol = *static_cast<const unsigned char*>(RTA_DATA(a));
    else if (a->rta_type == INET_DIAG_INFO) {
      info = static_cast<const tcp_info*>(RTA_DATA(a));
      infoSize = RTA_PAYLOAD(a);
    }
  }
  // With no INET_DIAG_PROTOCOL attribute, protocol stays -1 and the notice is refused.
  if (protocol != IPPROTO_TCP && protocol != IPPROTO_UDP)
    return false;
  record = SocketRecord{};
  record.protocol = protocol == IPPROTO_TCP ? SocketProtocol::kTcp : SocketProtocol::kUdp;
  record.family = diag->idiag_family == AF_INET ? SocketFamily::kIpv4 : SocketFamily::kIpv6;
  record.localPort = ntohs(diag->id.idiag_sport);
  record.remotePort = ntohs(diag->id.idiag_dport);
  if (record.family == SocketFamily::kIpv4) {
    std::memcpy(record.local.data(), diag->id.idiag_src, 4);
    std::memcpy(record.remote.data(), diag->id.idiag_dst, 4);
  } else {
    std::memcpy(record.local.data(), diag->id.idiag_src, 16);
    std::memcpy(record.remote.data(), diag->id.idiag_dst, 16);
    // An AF_INET6 socket that carried IPv4 is told as IPv4, as the socket
    // query tells it: one end mapped, the other mapped or unspecified.
    static constexpr unsigned char kZero[16] = {};
    const bool localZero = std::memcmp(record.local.data(), kZero, 16) == 0;
    const bool remoteZero = std::memcmp(record.remote.data(), kZero, 16) == 0;
    unsigned char local[4], remote[4];
    if (!(localZero && remoteZero) && linux::Ipv4OfIpv6(record.local.data(), local) &&
        linux::Ipv4OfIpv6(record.remote.data(), remote)) {
      record.family = SocketFamily::kIpv4;
      // Cleared first so that the bytes past the first four are zero rather than leftover IPv6
      // bytes.
      record.local = {};
      record.remote = {};
      std::memcpy(record.local.data(), local, 4);
      std::memcpy(record.remote.data(), remote, 4);
    }
  }
  // The kernel gives the cookie as two 32-bit halves, low half first.
  record.cookie = diag->id.idiag_cookie[0] | std::uint64_t{diag->id.idiag_cookie[1]} << 32;
  if (record.protocol == SocketProtocol::kTcp) {
    // UDP records keep the default state that SocketRecord{} gave them.
    record.state = static_cast<SocketState>(linux::WindowsStateOf(diag->idiag_state));
    // tcp_info grows with the kernel: the counts only where it reaches them.
    if (info != nullptr &&
        infoSize >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info->tcpi_bytes_received) {
      std::uint64_t acked = 0, received = 0;
      // Copied bytewise rather than dereferenced, since the attribute payload need not be aligned
      // for 64-bit reads.
      std::memcpy(
          &acked,
          reinterpret_cast<const unsigned char*>(info) + offsetof(tcp_info, tcpi_bytes_acked),
          sizeof acked);
      std::memcpy(
          &received,
          reinterpret_cast<const unsigned char*>(info) + offsetof(tcp_info, tcpi_bytes_received),
          sizeof received);
      // bytesSent is the count the peer acknowledged.
      record.bytesSent = acked;
      record.bytesReceived = received;
    }
  }
  return true;
}

// Reads what is waiting without blocking. 0, or the errno of reading.
std::int32_t Drain(SocketEventSource& source, std::vector<SocketRecord>& gone) {
  // The 64 KiB buffer lives outside the stack and is reused on each thread; alignas lets its start
  // be read as an nlmsghdr.
  alignas(nlmsghdr) static thread_local unsigned char buffer[64 * 1024];
  const int fd = static_cast<int>(source.handle);
  while (true) {
    // MSG_DONTWAIT makes an empty queue return EAGAIN, which ends the loop, so Drain never blocks.
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
      if (errno == ENOBUFS) {
        // The kernel dropped some: counted, and listening goes on.
        ++source.lost;
        continue;
      }
      return errno;
    }
    int left = static_cast<int>(got);
    // One datagram can hold several notices; each is parsed, and any that is not a TCP or UDP inet
    // socket is dropped.
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      SocketRecord record;
      if (RecordOfMessage(h, record))
        gone.push_back(record);
    }
  }
}

}  // namespace

std::int32_t OpenSocketEvents(SocketEventSource& source) {
  // An earlier handle is closed first, so opening twice does not leave a descriptor open.
  CloseSocketEvents(source);
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
  if (fd < 0)
    return errno;
  // nl_pid stays 0, so the kernel chooses this socket's port id.
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  // A failed join closes the descriptor and returns its errno; source.handle keeps the -1 that
  // CloseSocketEvents set.
  for (const unsigned group : kGroups) {
    if (setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
  }
  // Past the system's ceiling where the privilege allows it, else as far as
  // the ceiling goes.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
  // Whether or not the fallback succeeded, the socket keeps whatever receive buffer it was
  // granted.
  source.handle = fd;
  // lost is reset only when an open succeeds.
  source.lost = 0;
  return 0;
}

// The errno codes from opening or waiting that mean the process lacks the privilege.
bool IsMissingPrivilege(std::int32_t code) {
  return code == EPERM || code == EACCES;
}

std::int32_t WaitForSocketEvents(SocketEventSource& source, double seconds,
                                 std::vector<SocketRecord>& gone) {
  using clock = std::chrono::steady_clock;
  // A negative timeout is treated as 0: one drain, then return.
  const auto end = clock::now() + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(std::max(seconds, 0.0)));
  const int fd = static_cast<int>(source.handle);
  while (true) {
    // With no open handle the call only sleeps until the deadline, polling no descriptors.
    if (fd >= 0) {
      if (const std::int32_t error = Drain(source, gone); error != 0)
        return error;
    }
    const double left = std::chrono::duration<double>(end - clock::now()).count();
    if (left <= 0)
      return 0;
    pollfd ready{fd, POLLIN, 0};
    // Rounding up avoids a 0 ms poll that would spin before the deadline; for example, 0.0015 s
    // gives ceil(1.5) = 2 ms. The cap of INT_MAX/1000 seconds keeps the product within int.
    const int timeout = static_cast<int>(std::ceil(std::min(left, INT_MAX / 1000.0) * 1000));
    // Whether poll reports data or times out, the loop drains again and then checks the deadline.
    const int count = fd >= 0 ? poll(&ready, 1, timeout) : poll(nullptr, 0, timeout);
    if (count < 0)
      return errno == EINTR ? 0 : errno;  // a signal: the caller looks why
  }
}

// On a source already closed this only sets -1 again.
void CloseSocketEvents(SocketEventSource& source) {
  if (source.handle >= 0)
    close(static_cast<int>(source.handle));
  source.handle = -1;
}

}  // namespace ostrand
