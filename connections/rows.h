// The six cells of a listed connection, as ConnectionList shows them, and
// the rows of a whole snapshot as `ostrand-cli list` prints them. The
// window's refresh and the command line build their rows with the same
// function, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "connections/snapshot.h"
#include "ipdb/db_file.h"
#include "platform/controls.h"

namespace ostrand {

// GBK cells by column number.
using ConnectionRow = std::array<std::string, ui::kColumnCount>;

// Process name, local endpoint, remote endpoint, location, state text, PID.
ConnectionRow MakeConnectionRow(const ConnectionRecord& record, std::string processName,
                                std::string location);

struct ConnectionRows {
  std::vector<ConnectionRow> rows;
  std::vector<std::int32_t> pids;  // beside each row, as a number
};

// The rows of the snapshot's listed connections (every connection when
// `all`), in snapshot order. One process list serves the whole call: the
// first entry of a PID names it, as a scan of a fresh list would. Each
// remote address is looked up once in db; with no open db the locations stay
// empty.
ConnectionRows CollectConnectionRows(const ConnectionSnapshot& snapshot, DbFile& db, bool all);

}  // namespace ostrand
