// The history file's schema, shared by the recorder that writes it and the
// questions that read it. docs/history.md describes it for other tools.
// Texts are UTF-8, times are Unix seconds (UTC), addresses are BLOBs of 4 or
// 16 bytes in network order, so that byte order is address order and a
// prefix is one range of an index. A million rows take under 100 MB with two
// indexes: the ones that a question by remote address and by process need.
// A third on last_seen would cost every poll an index write per open
// connection and put the file over 100 MB; a question by time and the
// hourly pruning read the table instead (a million rows in a fraction of a
// second).
#pragma once

namespace ostrand::cli {

// Raised whenever the tables below change; a reader refuses a file whose
// version it does not know.
inline constexpr int kHistorySchemaVersion = 1;

inline constexpr char kHistorySchema[] = R"sql(
CREATE TABLE IF NOT EXISTS processes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS locations (
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL UNIQUE
);
CREATE TABLE IF NOT EXISTS connections (
  id INTEGER PRIMARY KEY,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  family INTEGER NOT NULL,          -- 4 or 6
  protocol INTEGER NOT NULL,        -- 6 TCP, 17 UDP (the IANA numbers)
  local_address BLOB NOT NULL,
  local_port INTEGER NOT NULL,
  remote_address BLOB NOT NULL,
  remote_port INTEGER NOT NULL,
  pid INTEGER,                      -- NULL when no poll saw an owner
  process_id INTEGER REFERENCES processes(id),
  location_id INTEGER REFERENCES locations(id),
  state INTEGER,                    -- TCP state, Windows numbering; NULL for UDP
  bytes_sent INTEGER,               -- the last counts seen; NULL when unknown
  bytes_received INTEGER,
  closed INTEGER NOT NULL DEFAULT 0 -- 1 when it was seen to close
);
CREATE INDEX IF NOT EXISTS connections_by_remote ON connections(remote_address);
CREATE INDEX IF NOT EXISTS connections_by_process ON connections(process_id);
)sql";

}  // namespace ostrand::cli
