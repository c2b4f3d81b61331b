#include "platform/linux/tcp_table.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string>

#include "platform/host.h"

namespace ostrand {
namespace linux {

namespace {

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

void PutInt32(unsigned char* at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutPortField(unsigned char* at, std::uint16_t port) {
  at[0] = static_cast<unsigned char>(port >> 8);
  at[1] = static_cast<unsigned char>(port & 0xFF);
  at[2] = 0;
  at[3] = 0;
}

bool ParseHex(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseDecimal(std::string_view text, std::uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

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

// One socket per line of /proc/net/tcp or tcp6; addressBytes is 4 or 16.
template <typename Take>
void ParseProcLines(std::string_view text, std::size_t addressBytes, Take take) {
  // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout
  // inode"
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
    KernelSocket s;
    std::uint64_t state = 0;
    if (!ParseEndpoint(fields[1], local, addressBytes, s.localPort) ||
        !ParseEndpoint(fields[2], remote, addressBytes, s.remotePort) ||
        !ParseHex(fields[3], state) || !ParseDecimal(fields[9], s.inode))
      continue;
    s.state = static_cast<int>(state);
    take(s, local, remote);
  }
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

std::int32_t WindowsStateOf(int kernelState) {
  switch (kernelState) {
    case TCP_ESTABLISHED:
      return 5;
    case TCP_SYN_SENT:
      return 3;
    case TCP_SYN_RECV:
      return 4;
    case TCP_FIN_WAIT1:
      return 6;
    case TCP_FIN_WAIT2:
      return 7;
    case TCP_TIME_WAIT:
      return 11;
    case TCP_CLOSE:
      return 1;
    case TCP_CLOSE_WAIT:
      return 8;
    case TCP_LAST_ACK:
      return 10;
    case TCP_LISTEN:
      return 2;
    case TCP_CLOSING:
      return 9;
    case 12:
      return 4;  // TCP_NEW_SYN_RECV: a request socket, half open
    default:
      return 0;
  }
}

namespace {

// Newer kernels dump sockets that are only bound under this state bit; the
// Windows table has no such row.
constexpr int kBoundInactive = 13;

// Turns one sock_diag record into a socket of the IPv4 table; false for a
// record that has no place there.
bool SocketOfDiag(const nlmsghdr* h, KernelSocket& s) {
  const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  s.state = diag->idiag_state;
  s.localPort = ntohs(diag->id.idiag_sport);
  s.remotePort = ntohs(diag->id.idiag_dport);
  s.inode = diag->idiag_inode;
  if (diag->idiag_family == AF_INET) {
    std::memcpy(s.local, &diag->id.idiag_src[0], 4);
    std::memcpy(s.remote, &diag->id.idiag_dst[0], 4);
    return true;
  }
  if (diag->idiag_family != AF_INET6)
    return false;
  unsigned char local[16];
  unsigned char remote[16];
  std::memcpy(local, diag->id.idiag_src, 16);
  std::memcpy(remote, diag->id.idiag_dst, 16);
  if (!Ipv4OfIpv6(local, s.local) || !Ipv4OfIpv6(remote, s.remote))
    return false;
  // A V6ONLY socket on :: takes no IPv4 at all. Time-wait and request
  // sockets carry no such attribute; they are connected, so their mapped
  // addresses already say that they carry IPv4.
  int left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  for (auto* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const unsigned char*>(diag) +
                                                 NLMSG_ALIGN(sizeof(inet_diag_msg)));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1 &&
        *static_cast<const unsigned char*>(RTA_DATA(a)) != 0)
      return false;
  }
  return true;
}

int DumpFamily(int family, std::vector<KernelSocket>& sockets) {
  Fd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0)
    return errno;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u & ~(1u << kBoundInactive);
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
      KernelSocket s;
      if (SocketOfDiag(h, s))
        sockets.push_back(s);
    }
  }
}

}  // namespace

bool Ipv4OfIpv6(const unsigned char address[16], unsigned char ipv4[4]) {
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(address, kMappedPrefix, 12) == 0) {
    std::memcpy(ipv4, address + 12, 4);
    return true;
  }
  if (std::memcmp(address, kZero, 16) == 0) {
    std::memset(ipv4, 0, 4);
    return true;
  }
  return false;
}

int ReadSocketsByNetlink(std::vector<KernelSocket>& sockets) {
  if (const int error = DumpFamily(AF_INET, sockets); error != 0)
    return error;
  // A kernel without IPv6 refuses the family; its IPv4 table is complete.
  if (const int error = DumpFamily(AF_INET6, sockets);
      error != 0 && error != EAFNOSUPPORT && error != ENOENT && error != EINVAL)
    return error;
  return 0;
}

void ParseProcNetTcp(std::string_view text, std::vector<KernelSocket>& sockets) {
  ParseProcLines(text, 4,
                 [&](KernelSocket& s, const unsigned char* local, const unsigned char* remote) {
                   std::memcpy(s.local, local, 4);
                   std::memcpy(s.remote, remote, 4);
                   sockets.push_back(s);
                 });
}

void ParseProcNetTcp6(std::string_view text, std::vector<KernelSocket>& sockets) {
  ParseProcLines(text, 16,
                 [&](KernelSocket& s, const unsigned char* local, const unsigned char* remote) {
                   if (Ipv4OfIpv6(local, s.local) && Ipv4OfIpv6(remote, s.remote))
                     sockets.push_back(s);
                 });
}

int ReadSocketsFromProc(std::vector<KernelSocket>& sockets) {
  std::string text;
  if (const int error = ReadWholeFile("/proc/net/tcp", text); error != 0)
    return error;
  ParseProcNetTcp(text, sockets);
  text.clear();
  if (ReadWholeFile("/proc/net/tcp6", text) == 0)
    ParseProcNetTcp6(text, sockets);
  return 0;
}

void FindSocketOwners(std::unordered_map<std::uint64_t, std::int32_t>& owners) {
  std::size_t unresolved = owners.size();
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

std::vector<unsigned char> BuildTcpTable(
    const std::vector<KernelSocket>& sockets,
    const std::unordered_map<std::uint64_t, std::int32_t>& owners) {
  std::vector<unsigned char> block(4 + 28 * sockets.size(), 0);
  PutInt32(block.data(), static_cast<std::int32_t>(sockets.size()));
  unsigned char* row = block.data() + 4;
  for (const KernelSocket& s : sockets) {
    PutInt32(row, WindowsStateOf(s.state));
    std::memcpy(row + 4, s.local, 4);
    PutPortField(row + 8, s.localPort);
    std::memcpy(row + 12, s.remote, 4);
    PutPortField(row + 16, s.remotePort);
    std::int32_t pid = 0;
    if (s.inode != 0) {
      const auto found = owners.find(s.inode);
      if (found != owners.end())
        pid = found->second;
    }
    PutInt32(row + 20, pid);
    row += 28;
  }
  return block;
}

}  // namespace linux

std::int32_t QueryTcpTable(std::vector<unsigned char>& block) {
  using namespace linux;
  std::vector<KernelSocket> sockets;
  sockets.reserve(1024);
  if (ReadSocketsByNetlink(sockets) != 0) {
    // Netlink refused (a sandbox, an old kernel): the text table holds the same.
    sockets.clear();
    if (const int error = ReadSocketsFromProc(sockets); error != 0)
      return error;
  }
  std::unordered_map<std::uint64_t, std::int32_t> owners;
  owners.reserve(sockets.size() * 2);
  for (const KernelSocket& s : sockets) {
    if (s.inode != 0)
      owners.emplace(s.inode, 0);
  }
  FindSocketOwners(owners);
  block = BuildTcpTable(sockets, owners);
  return 0;
}

}  // namespace ostrand
