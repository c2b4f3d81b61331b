// hold_connections N [IPV6 [UDP]]: holds N IPv4 loopback connections, IPV6
// connections on ::1 and UDP connected pairs on 127.0.0.2 and 127.0.0.3
// (every socket and the listeners held), prints "ready PORT" and waits until
// its standard input closes. The benchmarks compare listings of a host with
// this many rows.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/loopback.h"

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
    const int listener = ostrand::testing::BoundSocketOf(AF_INET6, SOCK_STREAM, "::1");
    if (listener < 0 || listen(listener, 1024) != 0) {
      std::perror("hold_connections: listener on ::1");
      return 1;
    }
    for (int i = 0; i < ipv6; ++i) {
      const int client = ostrand::testing::BoundSocketOf(AF_INET6, SOCK_STREAM, "::1");
      const int server = client < 0 || !ostrand::testing::ConnectToSocket(client, listener)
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
    const int a = ostrand::testing::BoundSocketOf(AF_INET, SOCK_DGRAM, "127.0.0.2");
    const int b = ostrand::testing::BoundSocketOf(AF_INET, SOCK_DGRAM, "127.0.0.3");
    if (a < 0 || b < 0 || !ostrand::testing::ConnectToSocket(a, b) ||
        !ostrand::testing::ConnectToSocket(b, a)) {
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
