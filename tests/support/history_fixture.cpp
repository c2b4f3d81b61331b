#include "history_fixture.h"

#include <arpa/inet.h>
#include <sqlite3.h>

#include "cli/history_schema.h"

namespace ostrand::testing {

namespace {

// The address bytes and the port of an endpoint text.
bool SplitEndpoint(const std::string& text, std::string& address, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos)
    return false;
  std::string host = text.substr(0, colon);
  port = std::stoi(text.substr(colon + 1));
  unsigned char bytes[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), bytes) != 1)
      return false;
    address.assign(reinterpret_cast<const char*>(bytes), 16);
    return true;
  }
  if (inet_pton(AF_INET, host.c_str(), bytes) != 1)
    return false;
  address.assign(reinterpret_cast<const char*>(bytes), 4);
  return true;
}

// The id of a name in a table of names, added when new; NULL for none.
void BindNameId(sqlite3* db, sqlite3_stmt* insert, int index, const char* table, const char* column,
                const std::string& name) {
  if (name.empty()) {
    sqlite3_bind_null(insert, index);
    return;
  }
  const std::string add =
      std::string("INSERT OR IGNORE INTO ") + table + "(" + column + ") VALUES(?1)";
  const std::string find = std::string("SELECT id FROM ") + table + " WHERE " + column + " = ?1";
  for (const std::string& sql : {add, find}) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(s) == SQLITE_ROW)
      sqlite3_bind_int64(insert, index, sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
  }
}

void BindOptional(sqlite3_stmt* s, int index, const std::optional<std::int64_t>& value) {
  if (value)
    sqlite3_bind_int64(s, index, *value);
  else
    sqlite3_bind_null(s, index);
}

}  // namespace

bool RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

bool WriteHistoryFixture(const std::string& path, const std::vector<HistoryFixtureRow>& rows) {
  if (!RunSql(path, std::string(cli::kHistorySchema) + "PRAGMA user_version = " +
                        std::to_string(cli::kHistorySchemaVersion) + ";"))
    return false;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = true;
  for (const HistoryFixtureRow& row : rows) {
    std::string local, remote;
    int localPort = 0, remotePort = 0;
    if (!SplitEndpoint(row.local, local, localPort) ||
        !SplitEndpoint(row.remote, remote, remotePort)) {
      ok = false;
      break;
    }
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO connections(first_seen, last_seen, family, protocol,"
                       " local_address, local_port, remote_address, remote_port, pid, process_id,"
                       " location_id, state, bytes_sent, bytes_received, closed)"
                       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
                       -1, &s, nullptr);
    sqlite3_bind_int64(s, 1, row.firstSeen);
    sqlite3_bind_int64(s, 2, row.lastSeen);
    sqlite3_bind_int(s, 3, remote.size() == 16 ? 6 : 4);
    sqlite3_bind_int(s, 4, row.protocol);
    sqlite3_bind_blob(s, 5, local.data(), static_cast<int>(local.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 6, localPort);
    sqlite3_bind_blob(s, 7, remote.data(), static_cast<int>(remote.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 8, remotePort);
    BindOptional(s, 9, row.pid);
    BindNameId(db, s, 10, "processes", "name", row.process);
    BindNameId(db, s, 11, "locations", "text", row.location);
    BindOptional(s, 12, row.state ? std::optional<std::int64_t>(*row.state) : std::nullopt);
    BindOptional(s, 13, row.bytesSent);
    BindOptional(s, 14, row.bytesReceived);
    sqlite3_bind_int(s, 15, row.closed ? 1 : 0);
    ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    if (!ok)
      break;
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace ostrand::testing
