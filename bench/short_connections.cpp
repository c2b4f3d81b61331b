// short_connections COUNT RATE LIFETIME_MS: opens COUNT loopback connections
// from 127.0.0.2 to a listener of its own on 127.0.0.3, RATE a second, each
// sending 100 bytes each way and closed (client first) LIFETIME_MS after it
// opened; prints the listener's port, then each client's port, one a line.
// For bench/record_short.sh: how many of them the recorder keeps.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "tests/support/loopback.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: short_connections COUNT RATE LIFETIME_MS\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const double rate = std::atof(argv[2]);
  const auto lifetime = std::chrono::milliseconds(std::atol(argv[3]));
  if (count <= 0 || rate <= 0) {
    std::fprintf(stderr, "short_connections: COUNT and RATE must be more than 0\n");
    return 2;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  ostrand::testing::Loopback loopback;
  if (!loopback.ok()) {
    std::perror("short_connections: listener on 127.0.0.3");
    return 1;
  }
  std::printf("%d\n", loopback.ListenPort());
  using clock = std::chrono::steady_clock;
  struct Open {
    clock::time_point until;
    ostrand::testing::Loopback::Connection c;
  };
  std::deque<Open> open;
  const char data[100] = {};
  char buffer[100];
  const auto start = clock::now();
  const auto period = std::chrono::duration<double>(1.0 / rate);
  for (long made = 0; made < count || !open.empty();) {
    const auto now = clock::now();
    while (!open.empty() && open.front().until <= now) {
      loopback.Close(open.front().c.client);
      loopback.Close(open.front().c.server);
      open.pop_front();
    }
    if (made < count && now >= start + std::chrono::duration_cast<clock::duration>(period * made)) {
      const ostrand::testing::Loopback::Connection c = loopback.Connect();
      if (c.client < 0) {
        std::perror("short_connections: connect");
        return 1;
      }
      send(c.client, data, sizeof data, 0);
      recv(c.server, buffer, sizeof buffer, 0);
      send(c.server, data, sizeof data, 0);
      recv(c.client, buffer, sizeof buffer, 0);
      std::printf("%d\n", ostrand::testing::LocalPortOf(c.client));
      open.push_back({now + lifetime, c});
      ++made;
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 0;
}
