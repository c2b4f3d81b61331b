// Small history files for the tests of `ostrand-cli history`, written
// through the recorder's write path (cli/history_store.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrand::testing {

struct HistoryFixtureRow {
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::string local;   // "a.b.c.d:port" or "[v6]:port"
  std::string remote;  // likewise, of the same family
  int protocol = 6;
  std::optional<std::int64_t> pid;
  std::string process;       // empty: no name known
  std::string location;      // empty: none
  std::optional<int> state;  // the Windows numbering; none for UDP
  std::optional<std::int64_t> bytesSent;
  std::optional<std::int64_t> bytesReceived;
  bool closed = false;
};

// A new history file at path (in a folder only its owner may write to)
// holding these rows in this order; false when it could not be written.
bool WriteHistoryFixture(const std::string& path, const std::vector<HistoryFixtureRow>& rows);

// Runs SQL on a file (made when missing), for files that are not quite
// histories; false when it fails.
bool RunSql(const std::string& path, const std::string& sql);

}  // namespace ostrand::testing
