// The history file's size for a given number of connection records, written
// by a generator through the recorder's own write path: polls of 1000 new
// sockets each, every one of them gone by the next poll, with owners,
// locations, states and counts as a busy host has them. Prints the rows,
// the file's bytes and the bytes per row.
//
//   history_size [RECORDS] [FILE]     (default 1000000, a file in /tmp)
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/history_store.h"
#include "cli/recorder.h"

using namespace ostrand;

int main(int argc, char** argv) {
  const long records = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string path =
      argc > 2 ? argv[2]
               : "/tmp/ostrand-history-size-" + std::to_string(getpid()) + "/history.sqlite";
  cli::HistoryStore store;
  if (!store.OpenForRecording(path)) {
    std::fprintf(stderr, "history_size: %s\n", store.error().c_str());
    return 1;
  }
  std::mt19937_64 random(20261213);
  // A host's few hundred programs and the few thousand places its peers are.
  std::vector<std::string> names, places;
  for (int i = 0; i < 300; ++i)
    names.push_back("program-" + std::to_string(i));
  for (int i = 0; i < 3000; ++i)
    places.push_back("地区 " + std::to_string(i) + " 电信");
  cli::Recorder recorder(
      store, {}, [&](std::int32_t pid) { return names[static_cast<std::size_t>(pid) % 300]; },
      [&](const SocketRecord& s) { return places[(s.remote[2] * 256u + s.remote[3]) % 3000]; });

  constexpr int kPerPoll = 1000;
  std::int64_t now = 1'765'000'000;
  std::uint64_t cookie = 1;
  std::vector<SocketRecord> poll;
  const auto start = std::chrono::steady_clock::now();
  for (long written = 0; written < records; written += kPerPoll) {
    poll.clear();
    for (int i = 0; i < kPerPoll; ++i) {
      SocketRecord s;
      // One in five over IPv6, one in ten UDP, as a desktop's mix.
      const std::uint64_t r = random();
      s.family = r % 5 == 0 ? SocketFamily::kIpv6 : SocketFamily::kIpv4;
      s.protocol = (r >> 8) % 10 == 0 ? SocketProtocol::kUdp : SocketProtocol::kTcp;
      const std::size_t bytes = s.family == SocketFamily::kIpv4 ? 4 : 16;
      s.local[0] = s.family == SocketFamily::kIpv4 ? 192 : 0x20;
      s.local[1] = 168;
      s.local[3] = 7;
      for (std::size_t b = 0; b < bytes; ++b)
        s.remote[b] = static_cast<unsigned char>(random());
      s.localPort = static_cast<std::uint16_t>(32768 + random() % 28000);
      s.remotePort = r % 3 == 0 ? 80 : 443;
      s.pid = static_cast<std::int32_t>(1000 + random() % 3000);
      s.cookie = cookie++;
      if (s.protocol == SocketProtocol::kTcp) {
        s.state = SocketState::kEstablished;
        s.bytesSent = random() % 100000;
        s.bytesReceived = random() % 10000000;
      }
      poll.push_back(s);
    }
    if (!recorder.Poll(now++, poll, {})) {
      std::fprintf(stderr, "history_size: %s\n", store.error().c_str());
      return 1;
    }
  }
  recorder.Poll(now, {}, {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::int64_t rows = store.RowCount();
  store.Close();
  struct stat st {};
  stat(path.c_str(), &st);
  std::printf("rows %lld, file %lld bytes (%.1f MB), %.1f bytes a row, written in %.1f s\n",
              static_cast<long long>(rows), static_cast<long long>(st.st_size),
              static_cast<double>(st.st_size) / 1e6,
              static_cast<double>(st.st_size) / static_cast<double>(rows), seconds);
  return 0;
}
