// hold_connections N: holds N loopback connections (2N sockets and the
// listener), prints "ready PORT" and waits until its standard input closes.
// The benchmarks compare listings of a host with this many rows.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/loopback.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_connections N\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const auto need = static_cast<rlim_t>(2 * count + 64);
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
  std::printf("ready %d\n", loopback.ListenPort());
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
