#include "platform/sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/linux/socket_query.h"
#include "platform/linux/tcp_table.h"

namespace ostrand {
namespace linux {

namespace {

// The kernel's states that the filters name (include/net/tcp_states.h).
constexpr int kKernelListen = 10;
// Newer kernels dump TCP sockets that are only bound under this state bit.
constexpr int kKernelBoundInactive = 13;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0)
      close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

bool ParseHex(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

bool IsUnspecified(const unsigned char* address, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (address[i] != 0)
      return false;
  }
  return true;
}

// Gives the socket its family and addresses from the kernel's (4 bytes, or
// 16 for an AF_INET6 socket) and its state; false when the reading does not
// ask for it. An AF_INET6 socket carries IPv4 when it is not V6ONLY and both
// ends are IPv4-mapped, or one is and the other unspecified; a socket on ::
// alone stays IPv6 (the window's table counts it as 0.0.0.0 itself).
bool Admit(const SocketReading& reading, bool inet6, const unsigned char* local,
           const unsigned char* remote, HostSocket& s) {
  SocketRecord& r = s.record;
  r.protocol = reading.protocol;
  unsigned char local4[4];
  unsigned char remote4[4];
  if (!inet6) {
    r.family = SocketFamily::kIpv4;
    std::memcpy(r.local.data(), local, 4);
    std::memcpy(r.remote.data(), remote, 4);
  } else if (!r.v6only && Ipv4OfIpv6(local, local4) && Ipv4OfIpv6(remote, remote4) &&
             !(IsUnspecified(local, 16) && IsUnspecified(remote, 16))) {
    r.family = SocketFamily::kIpv4;
    std::memcpy(r.local.data(), local4, 4);
    std::memcpy(r.remote.data(), remote4, 4);
  } else {
    r.family = SocketFamily::kIpv6;
    std::memcpy(r.local.data(), local, 16);
    std::memcpy(r.remote.data(), remote, 16);
  }
  if (!(r.family == SocketFamily::kIpv4 ? reading.ipv4 : reading.ipv6))
    return false;
  if (s.kernelState == kKernelBoundInactive && !reading.bound)
    return false;
  // Listening, only bound, or a UDP socket that names no peer: nobody talks
  // over it yet.
  const bool connected = r.remotePort != 0 && !IsUnspecified(r.remote.data(), 16);
  if (!reading.listening && (s.kernelState == kKernelListen || !connected))
    return false;
  if (reading.protocol == SocketProtocol::kUdp)
    r.state = SocketState::kNone;
  else if (s.kernelState == kKernelBoundInactive)
    r.state = SocketState::kClosed;  // the Windows numbering has no "bound"
  else
    r.state = static_cast<SocketState>(WindowsStateOf(s.kernelState));
  return true;
}

// ---- sock_diag ----------------------------------------------------------------

std::uint64_t Read64(const void* at) {
  std::uint64_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The attributes after an inet_diag_msg that the query reads: V6ONLY (given
// for listening and unconnected AF_INET6 sockets only; a connected one tells
// by its addresses) and, when asked, tcp_info's byte counts, each taken only
// when the kernel's tcp_info is long enough to hold it.
void ReadAttributes(const nlmsghdr* h, SocketRecord& r) {
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  for (const auto* a = reinterpret_cast<const rtattr*>(
           reinterpret_cast<const unsigned char*>(diag) + NLMSG_ALIGN(sizeof(inet_diag_msg)));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    const std::size_t payload = RTA_PAYLOAD(a);
    const auto* data = static_cast<const unsigned char*>(RTA_DATA(a));
    if (a->rta_type == INET_DIAG_SKV6ONLY && payload >= 1) {
      r.v6only = data[0] != 0;
    } else if (a->rta_type == INET_DIAG_INFO) {
      constexpr std::size_t kAcked = offsetof(tcp_info, tcpi_bytes_acked);
      constexpr std::size_t kReceived = offsetof(tcp_info, tcpi_bytes_received);
      if (payload >= kAcked + 8)
        r.bytesSent = Read64(data + kAcked);
      if (payload >= kReceived + 8)
        r.bytesReceived = Read64(data + kReceived);
    }
  }
}

// Turns one sock_diag record into a socket; false for one the reading does
// not ask for.
bool SocketOfDiag(const nlmsghdr* h, const SocketReading& reading, HostSocket& s) {
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  if (diag->idiag_family != AF_INET && diag->idiag_family != AF_INET6)
    return false;
  s.kernelState = diag->idiag_state;
  s.inode = diag->idiag_inode;
  SocketRecord& r = s.record;
  r.localPort = ntohs(diag->id.idiag_sport);
  r.remotePort = ntohs(diag->id.idiag_dport);
  r.cookie = static_cast<std::uint64_t>(diag->id.idiag_cookie[0]) |
             static_cast<std::uint64_t>(diag->id.idiag_cookie[1]) << 32;
  ReadAttributes(h, r);
  unsigned char local[16];
  unsigned char remote[16];
  std::memcpy(local, diag->id.idiag_src, 16);
  std::memcpy(remote, diag->id.idiag_dst, 16);
  return Admit(reading, diag->idiag_family == AF_INET6, local, remote, s);
}

// The kernel states to ask for: what Admit would drop is not sent at all.
std::uint32_t StatesOf(const SocketReading& reading) {
  std::uint32_t states = ~0u;
  if (!reading.bound)
    states &= ~(1u << kKernelBoundInactive);
  if (!reading.listening && reading.protocol == SocketProtocol::kTcp)
    states &= ~(1u << kKernelListen);
  return states;
}

int DumpFamily(int family, const SocketReading& reading, std::vector<HostSocket>& sockets) {
  Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0)
    return errno;

  const bool tcp = reading.protocol == SocketProtocol::kTcp;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = static_cast<std::uint8_t>(tcp ? IPPROTO_TCP : IPPROTO_UDP);
  message.request.idiag_states = StatesOf(reading);
  if (tcp && reading.bytes)
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) < 0)
    return errno;

  // Big reads: the kernel packs as many records into one as fit.
  alignas(nlmsghdr) static thread_local unsigned char buffer[64 * 1024];
  while (true) {
    const ssize_t got = recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0)
      return EPROTO;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE)
        return 0;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
          return EPROTO;
        return error->error != 0 ? -error->error : EPROTO;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      HostSocket s;
      if (SocketOfDiag(h, reading, s))
        sockets.push_back(s);
    }
  }
}

// ---- /proc/net ------------------------------------------------------------------

// "0100007F:0050": the address as the kernel's in-memory 32-bit values in
// host order (one for IPv4, four for IPv6), then the port number.
bool ParseEndpoint(std::string_view text, unsigned char* address, std::size_t addressBytes,
                   std::uint16_t& port) {
  const std::size_t digits = addressBytes * 2;
  std::uint64_t p = 0;
  if (text.size() <= digits || text[digits] != ':' || !ParseHex(text.substr(digits + 1), p) ||
      p > 0xFFFF)
    return false;
  for (std::size_t word = 0; word < addressBytes / 4; ++word) {
    std::uint64_t a = 0;
    if (!ParseHex(text.substr(word * 8, 8), a))
      return false;
    const auto raw = static_cast<std::uint32_t>(a);
    std::memcpy(address + word * 4, &raw, 4);
  }
  port = static_cast<std::uint16_t>(p);
  return true;
}

int ReadWholeFile(const char* path, std::string& text) {
  Fd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return errno;
  char chunk[64 * 1024];
  while (true) {
    const ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (got == 0)
      return 0;
    text.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace

bool Ipv4OfIpv6(const unsigned char address[16], unsigned char ipv4[4]) {
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address, kMappedPrefix, 12) == 0) {
    std::memcpy(ipv4, address + 12, 4);
    return true;
  }
  if (IsUnspecified(address, 16)) {
    std::memset(ipv4, 0, 4);
    return true;
  }
  return false;
}

int ReadByNetlink(const SocketReading& reading, std::vector<HostSocket>& sockets) {
  // IPv4 lives in AF_INET sockets and in AF_INET6 ones that carry it.
  if (reading.ipv4) {
    if (const int error = DumpFamily(AF_INET, reading, sockets); error != 0)
      return error;
  }
  // A kernel without IPv6 refuses the family; its IPv4 sockets are complete.
  if (const int error = DumpFamily(AF_INET6, reading, sockets);
      error != 0 && error != EAFNOSUPPORT && error != ENOENT && error != EINVAL)
    return error;
  return 0;
}

void ParseProcNet(std::string_view text, bool ipv6File, const SocketReading& reading,
                  std::vector<HostSocket>& sockets) {
  const std::size_t addressBytes = ipv6File ? 16 : 4;
  // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout
  // inode", the same in all four files.
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

    std::string_view fields[10];
    int n = 0;
    while (n < 10) {
      const std::size_t start = line.find_first_not_of(' ');
      if (start == std::string_view::npos)
        break;
      line.remove_prefix(start);
      const std::size_t end = line.find(' ');
      fields[n++] = line.substr(0, end);
      line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    if (n < 10 || fields[0].empty() || fields[0].back() != ':')
      continue;  // the title line, or something this parser does not know
    unsigned char local[16];
    unsigned char remote[16];
    HostSocket s;
    std::uint64_t state = 0;
    if (!ParseEndpoint(fields[1], local, addressBytes, s.record.localPort) ||
        !ParseEndpoint(fields[2], remote, addressBytes, s.record.remotePort) ||
        !ParseHex(fields[3], state) || state > 0xFF || !ParseDecimal(fields[9], s.inode))
      continue;
    s.kernelState = static_cast<int>(state);
    if (Admit(reading, ipv6File, local, remote, s))
      sockets.push_back(s);
  }
}

int ReadFromProc(const SocketReading& reading, std::vector<HostSocket>& sockets) {
  const bool tcp = reading.protocol == SocketProtocol::kTcp;
  std::string text;
  if (const int error = ReadWholeFile(tcp ? "/proc/net/tcp" : "/proc/net/udp", text); error != 0)
    return error;
  if (reading.ipv4)
    ParseProcNet(text, false, reading, sockets);
  text.clear();
  if (ReadWholeFile(tcp ? "/proc/net/tcp6" : "/proc/net/udp6", text) == 0)
    ParseProcNet(text, true, reading, sockets);
  return 0;
}

int ReadSockets(const SocketReading& reading, std::vector<HostSocket>& sockets) {
  const std::size_t before = sockets.size();
  if (ReadByNetlink(reading, sockets) == 0)
    return 0;
  sockets.resize(before);
  return ReadFromProc(reading, sockets);
}

void FindSocketOwners(std::unordered_map<std::uint64_t, std::int32_t>& owners) {
  std::size_t unresolved = 0;
  for (const auto& [inode, pid] : owners)
    unresolved += pid == 0 ? 1 : 0;
  if (unresolved == 0)
    return;
  DIR* proc = opendir("/proc");
  if (proc == nullptr)
    return;
  const int procFd = dirfd(proc);
  static constexpr char kPrefix[] = "socket:[";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  // /proc lists processes in ascending PID order, so the first owner seen
  // is the lowest PID, and the walk can stop once every socket has one.
  while (unresolved > 0) {
    const dirent* entry = readdir(proc);
    if (entry == nullptr)
      break;
    std::uint64_t pid = 0;
    const std::string_view name(entry->d_name);
    if (!ParseDecimal(name, pid) || pid == 0 || pid > 0x7FFFFFFF)
      continue;
    char path[40];
    std::memcpy(path, name.data(), name.size());
    std::memcpy(path + name.size(), "/fd", 4);
    const int fdDirFd = openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0)
      continue;  // gone, or another user's process
    DIR* fdDir = fdopendir(fdDirFd);
    if (fdDir == nullptr) {
      close(fdDirFd);
      continue;
    }
    while (const dirent* fdEntry = readdir(fdDir)) {
      if (fdEntry->d_name[0] == '.')
        continue;
      char target[64];
      const ssize_t length = readlinkat(fdDirFd, fdEntry->d_name, target, sizeof target);
      if (length <= static_cast<ssize_t>(kPrefixLength) + 1 ||
          length >= static_cast<ssize_t>(sizeof target) ||
          std::memcmp(target, kPrefix, kPrefixLength) != 0 || target[length - 1] != ']')
        continue;
      std::uint64_t inode = 0;
      if (!ParseDecimal(std::string_view(target + kPrefixLength, length - kPrefixLength - 1),
                        inode))
        continue;
      const auto found = owners.find(inode);
      if (found != owners.end() && found->second == 0) {
        found->second = static_cast<std::int32_t>(pid);
        --unresolved;
      }
    }
    closedir(fdDir);
  }
  closedir(proc);
}

void FillSocketOwners(std::vector<HostSocket>& sockets, SocketOwnerMemory* memory) {
  // Owners already known, by inode; and the inodes to look for in /proc.
  std::unordered_map<std::uint64_t, std::int32_t> known;
  std::unordered_map<std::uint64_t, std::int32_t> wanted;
  known.reserve(sockets.size());
  for (const HostSocket& s : sockets) {
    if (s.inode == 0 || known.count(s.inode) != 0)
      continue;
    if (memory != nullptr) {
      // An owner not seen at first sight stays unseen: a socket has its file
      // before sock_diag shows its inode, so its owner is a process this
      // user cannot read, and walking /proc again would not find it.
      if (const auto found = memory->ownerByInode.find(s.inode);
          found != memory->ownerByInode.end()) {
        known.emplace(s.inode, found->second);
        continue;
      }
    }
    wanted.emplace(s.inode, 0);
  }
  if (!wanted.empty()) {
    FindSocketOwners(wanted);
    if (memory != nullptr)
      ++memory->scans;
    known.merge(wanted);
  }
  for (HostSocket& s : sockets) {
    if (s.inode != 0)
      s.record.pid = known[s.inode];
  }
  if (memory != nullptr) {
    // Only what is present now: the memory is as large as the host's sockets.
    memory->ownerByInode.swap(known);
    ++memory->generation;
  }
}

}  // namespace linux

std::int32_t QuerySockets(const SocketQuery& query, std::vector<SocketRecord>& sockets,
                          SocketOwnerMemory* memory) {
  using namespace linux;
  sockets.clear();
  std::vector<HostSocket> found;
  for (const SocketProtocol protocol : {SocketProtocol::kTcp, SocketProtocol::kUdp}) {
    if (!(protocol == SocketProtocol::kTcp ? query.tcp : query.udp))
      continue;
    SocketReading reading;
    reading.protocol = protocol;
    reading.ipv4 = query.ipv4;
    reading.ipv6 = query.ipv6;
    reading.bytes = query.bytes && protocol == SocketProtocol::kTcp;
    reading.listening = query.listening;
    reading.bound = query.listening;
    if (!reading.ipv4 && !reading.ipv6)
      continue;
    if (const int error = ReadSockets(reading, found); error != 0)
      return error;
  }
  FillSocketOwners(found, memory);
  sockets.reserve(found.size());
  for (const HostSocket& s : found)
    sockets.push_back(s.record);
  return 0;
}

}  // namespace ostrand
