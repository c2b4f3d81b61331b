// hold_connections N [IPV6 [UDP]]: holds N IPv4 loopback connections, IPV6
// connections on ::1 and UDP connected pairs on 127.0.0.2 and 127.0.0.3
// (every socket and the listeners held), prints "ready PORT" and waits until
// its standard input closes. The benchmarks compare listings of a host with
// this many rows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/loopback.h"

namespace {

// A socket of this family and type bound to the address on a free port, or -1.
int Bound(int family, int type, const char* address) {
  const int fd = socket(family, type | SOCK_CLOEXEC, 0);
  sockaddr_storage sa{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, address, &in6->sin6_addr);
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    length = sizeof *in;
  }
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool ConnectTo(int fd, int to) {
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  return getsockname(to, reinterpret_cast<sockaddr*>(&sa), &length) == 0 &&
         connect(fd, reinterpret_cast<sockaddr*>(&sa), length) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: hold_connections N [IPV6 [UDP]]\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int ipv6 = argc > 2 ? std::atoi(argv[2]) : 0;
  const int udp = argc > 3 ? std::atoi(argv[3]) : 0;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto need = static_cast<rlim_t>(2 * (count + ipv6 + udp) + 64);
  if (limit.rlim_cur < need) {
    limit.rlim_cur = std::min(need, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  ostrand::testing::Loopback loopback;
  if (!loopback.ok()) {
    std::perror("hold_connections: listener on 127.0.0.3");
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (loopback.Connect().client < 0) {
      std::perror("hold_connections: connection from 127.0.0.2");
      return 1;
    }
  }
  // Held until the process ends, which closes them.
  std::vector<int> held;
  if (ipv6 > 0) {
    const int listener = Bound(AF_INET6, SOCK_STREAM, "::1");
    if (listener < 0 || listen(listener, 1024) != 0) {
      std::perror("hold_connections: listener on ::1");
      return 1;
    }
    for (int i = 0; i < ipv6; ++i) {
      const int client = Bound(AF_INET6, SOCK_STREAM, "::1");
      const int server = client < 0 || !ConnectTo(client, listener)
                             ? -1
                             : accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (server < 0) {
        std::perror("hold_connections: connection on ::1");
        return 1;
      }
      held.push_back(client);
      held.push_back(server);
    }
  }
  for (int i = 0; i < udp; ++i) {
    const int a = Bound(AF_INET, SOCK_DGRAM, "127.0.0.2");
    const int b = Bound(AF_INET, SOCK_DGRAM, "127.0.0.3");
    if (a < 0 || b < 0 || !ConnectTo(a, b) || !ConnectTo(b, a)) {
      std::perror("hold_connections: UDP pair on 127.0.0.2 and 127.0.0.3");
      return 1;
    }
    held.push_back(a);
    held.push_back(b);
  }
  std::printf("ready %d\n", loopback.ListenPort());
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
