/*
 * Writes the recorder's history file. OpenForRecording holds the file, opens it, checks or creates
 * the schema and prepares the statements; every write needs that first. Each poll then inserts or
 * updates connection rows. Process and location names are stored once in their own tables, and
 * their ids are kept in two bounded caches that Close, Rollback and ForgetUnusedNames empty.
 * Retention deletes rows by age or by count, drops names no row uses, gives pages back through
 * incremental vacuum and measures the bytes in use. OpenRows reads back the rows not yet marked
 * closed, with their ids.
 */
#include "cli/history_store.h"

#include <algorithm>

#include "cli/history_schema.h"
#include "cli/output.h"
#include "platform/host.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// How many names of each kind are remembered with their ids; past that the
// memory starts afresh rather than growing with every name ever seen.
constexpr std::size_t kRememberedNames = 16384;

// The length bound for both address BLOBs, so that a stored address is 4 or 16 bytes whatever the
// array holds beyond it.
std::size_t AddressBytes(SocketFamily family) {
  return family == SocketFamily::kIpv4 ? 4 : 16;
}

// Any protocol other than TCP stores NULL, as the schema's state column expects.
std::optional<std::int64_t> StateColumn(const SocketRecord& socket) {
  if (socket.protocol != SocketProtocol::kTcp)
    return std::nullopt;
  return static_cast<std::int64_t>(socket.state);
}

// A pid of 0 or below is stored as NULL, meaning no owner seen; Update's coalesce then takes the
// first real pid a later poll brings.
std::optional<std::int64_t> OwnerColumn(std::int32_t pid) {
  if (pid <= 0)
    return std::nullopt;
  return pid;
}

// A missing count and one above INT64_MAX both bind NULL, so Update's coalesce keeps the count
// already stored.
std::optional<std::int64_t> Count(const std::optional<std::uint64_t>& count) {
  // SQLite's integers are signed; no socket moves 2^63 bytes.
  if (!count || *count > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  return static_cast<std::int64_t>(*count);
}

// NameId gives 0 for an empty name, which becomes a NULL process_id or location_id.
std::optional<std::int64_t> IdColumn(std::int64_t id) {
  if (id <= 0)
    return std::nullopt;
  return id;
}

}  // namespace

// Only kSystem uses the error code; kNone gives an empty string, and a value outside the enum
// falls through to the last line.
std::string HistoryFileProblemText(HistoryFileProblem problem, std::int32_t error,
                                   const std::string& path) {
  const std::string file = "the history file \"" + GivenText(path) + "\"";
  switch (problem) {
    case HistoryFileProblem::kNone:
      return {};
    case HistoryFileProblem::kSystem:
      return "cannot open " + file + ": " + ForTerminal(HostErrorText(error), false);
    case HistoryFileProblem::kUnsupported:
      return "no history is kept on this system yet";
    case HistoryFileProblem::kSymbolicLink:
      return file +
             " (or its -wal, -shm or -journal) is a symbolic link; it must be the file "
             "itself";
    case HistoryFileProblem::kNotRegular:
      return file + " (or its -wal, -shm or -journal) is not a regular file";
    case HistoryFileProblem::kOtherOwner:
      return file + ", or its folder, belongs to another user";
    case HistoryFileProblem::kHardLinked:
      return file + " (or its -wal, -shm or -journal) has other names (hard links)";
    case HistoryFileProblem::kOpenFolder:
      return "the folder of " + file +
             " can be written by other users; the history holds every user's processes, so it "
             "belongs in a folder that only its owner can write to";
    case HistoryFileProblem::kInUse:
      return file + " is in use by another recorder; only one may write it";
  }
  return file + ": an unknown problem";
}

HistoryStore::~HistoryStore() {
  Close();
}

// Safe to call on a closed store: the destructor, OpenForRecording and every failure path rely on
// that. The statements are emptied before the connection they were prepared on.
void HistoryStore::Close() {
  insert_ = {};
  update_ = {};
  close_ = {};
  insertProcess_ = {};
  selectProcess_ = {};
  insertLocation_ = {};
  selectLocation_ = {};
  db_.Close();
  // Only after SQLite has closed its own descriptors of the file: closing
  // ours first would end their record locks with it.
  ReleaseHistoryFile(hold_);
  processIds_.clear();
  locationIds_.clear();
}

// The version check covers four cases: user_version 0 with no tables is a new file and gets the
// schema; 0 with tables belongs to another program; 1 is this schema; any other number, such as 2,
// is refused. A failure of HoldHistoryFile returns without Close, with the problem's message as
// the error.
bool HistoryStore::OpenForRecording(const std::string& path) {
  Close();
  std::int32_t code = 0;
  const HistoryFileProblem problem = HoldHistoryFile(path, hold_, code);
  if (problem != HistoryFileProblem::kNone) {
    db_.Fail(HistoryFileProblemText(problem, code, path));
    return false;
  }
  // The message is built first, then Close runs and Fail comes last, so the store ends closed with
  // this message as its error.
  auto fail = [this, &path](const std::string& what) {
    const std::string text = "the history file \"" + GivenText(path) + "\" " + what;
    Close();
    db_.Fail(text);
    return false;
  };
  if (!db_.Open(path, false, true))
    return fail("cannot be opened: " + db_.error());
  // The table count separates an empty file from another program's database, since both report
  // user_version 0.
  const std::optional<std::int64_t> version = db_.QueryNumber("PRAGMA user_version");
  const std::optional<std::int64_t> tables = db_.QueryNumber("SELECT count(*) FROM sqlite_schema");
  if (!version || !tables)
    return fail("cannot be read: " + db_.error());
  if (*version == 0 && *tables != 0)
    return fail("holds tables of another program; give the recorder a file of its own");
  if (*version != 0 && *version != kHistorySchemaVersion)
    return fail("is of schema version " + std::to_string(*version) + "; this ostrand-cli writes " +
                std::to_string(kHistorySchemaVersion));
  // auto_vacuum only takes before the first table: retention can then give
  // pages back. WAL: readers never wait for the recorder, and a process
  // killed in the middle of a write leaves every committed poll intact.
  // NORMAL loses no committed transaction to a killed process, only to a
  // power cut, and never corrupts the file.
  if ((*version == 0 && !db_.Execute("PRAGMA auto_vacuum = INCREMENTAL")) ||
      !db_.Execute("PRAGMA synchronous = NORMAL"))
    return fail("cannot be set up: " + db_.error());
  {
    SqliteStatement wal = db_.Prepare("PRAGMA journal_mode = WAL");
    if (!wal.ok() || !wal.Step() || wal.Text(0) != "wal")
      return fail("cannot be switched to WAL mode: " + db_.error());
  }
  if (*version == 0) {
    // The tables and the version number are set in one transaction. A failure leaves version 0 and
    // no tables, so the next open treats the file as new again.
    const std::string create = std::string("BEGIN;") + kHistorySchema +
                               "PRAGMA user_version = " + std::to_string(kHistorySchemaVersion) +
                               ";COMMIT;";
    if (!db_.Execute(create.c_str())) {
      // Copied before ROLLBACK, whose own result could replace the error that explains the
      // failure.
      const std::string why = db_.error();
      db_.Execute("ROLLBACK");
      return fail("cannot be given its tables: " + why);
    }
  }
  // Prepared only now, because the statements name tables that may have just been created.
  if (!Prepare())
    return fail("cannot be written: " + db_.error());
  return true;
}

// Returns false if any one statement fails to prepare; the caller then closes the store.
bool HistoryStore::Prepare() {
  insert_ = db_.Prepare(
      "INSERT INTO connections (first_seen, last_seen, family, protocol, local_address, "
      "local_port, remote_address, remote_port, pid, process_id, location_id, state, bytes_sent, "
      "bytes_received, closed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
      "?14, ?15)");
  // last_seen only grows, the owner and name ids keep the first non-NULL value, state always takes
  // the new value, byte counts keep the last known one, and closed only goes from 0 to 1. For
  // example, bytes_sent 500 with an unknown count binds NULL and stays 500.
  update_ = db_.Prepare(
      "UPDATE connections SET last_seen = max(last_seen, ?2), pid = coalesce(pid, ?3), "
      "process_id = coalesce(process_id, ?4), location_id = coalesce(location_id, ?5), "
      "state = ?6, bytes_sent = coalesce(?7, bytes_sent), "
      "bytes_received = coalesce(?8, bytes_received), closed = max(closed, ?9) WHERE id = ?1");
  close_ = db_.Prepare("UPDATE connections SET closed = 1 WHERE id = ?1");
  // INSERT OR IGNORE leaves an existing name alone because of its UNIQUE column, so the following
  // SELECT finds the id either way.
  insertProcess_ = db_.Prepare("INSERT OR IGNORE INTO processes (name) VALUES (?1)");
  selectProcess_ = db_.Prepare("SELECT id FROM processes WHERE name = ?1");
  insertLocation_ = db_.Prepare("INSERT OR IGNORE INTO locations (text) VALUES (?1)");
  selectLocation_ = db_.Prepare("SELECT id FROM locations WHERE text = ?1");
  return insert_.ok() && update_.ok() && close_.ok() && insertProcess_.ok() &&
         selectProcess_.ok() && insertLocation_.ok() && selectLocation_.ok();
}

bool HistoryStore::Begin() {
  return db_.Execute("BEGIN");
}

bool HistoryStore::Commit() {
  return db_.Execute("COMMIT");
}

// The error is saved across the ROLLBACK and restored, so the caller sees why the transaction
// failed.
void HistoryStore::Rollback() {
  const std::string kept = db_.error();
  db_.Execute("ROLLBACK");
  db_.Fail(kept);
  // Ids handed out inside the transaction are gone with it.
  processIds_.clear();
  locationIds_.clear();
}

// Returns 0 for an empty name, -1 on failure and the row id otherwise. The select is reset so it
// can be bound again on the next call.
std::int64_t HistoryStore::NameId(SqliteStatement& insert, SqliteStatement& select,
                                  std::unordered_map<std::string, std::int64_t>& cache,
                                  const std::string& text) {
  if (text.empty())
    return 0;
  if (const auto found = cache.find(text); found != cache.end())
    return found->second;
  insert.Bind(1, text);
  if (!insert.Run())
    return -1;
  select.Bind(1, text);
  const bool found = select.Step();
  const std::int64_t id = found ? select.Number(0) : -1;
  select.Reset();
  if (id <= 0)
    return -1;
  // The cache is cleared whole rather than trimmed. With 16384 names remembered, the next new name
  // empties it and is the only entry left.
  if (cache.size() >= kRememberedNames)
    cache.clear();
  cache.emplace(text, id);
  return id;
}

// Returns 0 when a name lookup or the insert fails, otherwise the new row's id.
std::int64_t HistoryStore::Insert(const HistoryConnection& row) {
  const std::int64_t process = NameId(insertProcess_, selectProcess_, processIds_, row.process);
  const std::int64_t location =
      NameId(insertLocation_, selectLocation_, locationIds_, row.location);
  if (process < 0 || location < 0)
    return 0;
  const SocketRecord& s = row.socket;
  const std::size_t bytes = AddressBytes(s.family);
  insert_.Bind(1, row.firstSeen);
  insert_.Bind(2, row.lastSeen);
  // Any family other than IPv4 is stored as 6, and any protocol other than TCP as 17.
  insert_.Bind(3, std::int64_t{s.family == SocketFamily::kIpv4 ? 4 : 6});
  insert_.Bind(4, std::int64_t{s.protocol == SocketProtocol::kTcp ? 6 : 17});
  insert_.BindBlob(5, s.local.data(), bytes);
  insert_.Bind(6, std::int64_t{s.localPort});
  insert_.BindBlob(7, s.remote.data(), bytes);
  insert_.Bind(8, std::int64_t{s.remotePort});
  insert_.Bind(9, OwnerColumn(s.pid));
  insert_.Bind(10, IdColumn(process));
  insert_.Bind(11, IdColumn(location));
  insert_.Bind(12, StateColumn(s));
  insert_.Bind(13, Count(s.bytesSent));
  insert_.Bind(14, Count(s.bytesReceived));
  insert_.Bind(15, std::int64_t{row.closed ? 1 : 0});
  if (!insert_.Run())
    return 0;
  return db_.LastInsertId();
}

// kGone means no row has this id any more, for example one removed by DeleteLastSeenBefore or
// DeleteOldest since it was read.
HistoryStore::Written HistoryStore::Update(std::int64_t id, const HistoryConnection& row) {
  const std::int64_t process = NameId(insertProcess_, selectProcess_, processIds_, row.process);
  const std::int64_t location =
      NameId(insertLocation_, selectLocation_, locationIds_, row.location);
  if (process < 0 || location < 0)
    return Written::kFailed;
  update_.Bind(1, id);
  update_.Bind(2, row.lastSeen);
  update_.Bind(3, OwnerColumn(row.socket.pid));
  update_.Bind(4, IdColumn(process));
  update_.Bind(5, IdColumn(location));
  update_.Bind(6, StateColumn(row.socket));
  update_.Bind(7, Count(row.socket.bytesSent));
  update_.Bind(8, Count(row.socket.bytesReceived));
  update_.Bind(9, std::int64_t{row.closed ? 1 : 0});
  if (!update_.Run())
    return Written::kFailed;
  return db_.Changes() > 0 ? Written::kOk : Written::kGone;
}

HistoryStore::Written HistoryStore::MarkClosed(std::int64_t id) {
  close_.Bind(1, id);
  if (!close_.Run())
    return Written::kFailed;
  return db_.Changes() > 0 ? Written::kOk : Written::kGone;
}

// Returns the number of rows deleted, or -1. The comparison is strict, so a row whose last_seen
// equals time is kept.
std::int64_t HistoryStore::DeleteLastSeenBefore(std::int64_t time) {
  SqliteStatement remove = db_.Prepare("DELETE FROM connections WHERE last_seen < ?1");
  if (!remove.ok())
    return -1;
  remove.Bind(1, time);
  return remove.Run() ? db_.Changes() : -1;
}

// Rows go in order of last_seen, and by id when last_seen is equal. A count of 3 removes the three
// rows seen last the earliest.
std::int64_t HistoryStore::DeleteOldest(std::int64_t count) {
  SqliteStatement remove = db_.Prepare(
      "DELETE FROM connections WHERE id IN "
      "(SELECT id FROM connections ORDER BY last_seen, id LIMIT ?1)");
  if (!remove.ok())
    return -1;
  remove.Bind(1, count);
  return remove.Run() ? db_.Changes() : -1;
}

// The caches are emptied first. SQLite can give a deleted name's id to a new name, so a remembered
// id could point at a deleted row or at another name.
bool HistoryStore::ForgetUnusedNames() {
  processIds_.clear();
  locationIds_.clear();
  return db_.Execute(
      "DELETE FROM processes WHERE id NOT IN "
      "(SELECT process_id FROM connections WHERE process_id IS NOT NULL);"
      "DELETE FROM locations WHERE id NOT IN "
      "(SELECT location_id FROM connections WHERE location_id IS NOT NULL);");
}

// This only frees pages because OpenForRecording set auto_vacuum to INCREMENTAL when it created
// the file. Failed tells the end of the steps apart from an error.
bool HistoryStore::Shrink() {
  SqliteStatement vacuum = db_.Prepare("PRAGMA incremental_vacuum");
  if (!vacuum.ok())
    return false;
  // Each step frees pages; it gives one row per page.
  while (vacuum.Step()) {
  }
  return !vacuum.Failed();
}

std::uint64_t HistoryStore::UsedBytes() {
  const auto pages = db_.QueryNumber("PRAGMA page_count");
  const auto free = db_.QueryNumber("PRAGMA freelist_count");
  const auto size = db_.QueryNumber("PRAGMA page_size");
  if (!pages || !free || !size || *pages < *free)
    return 0;
  return static_cast<std::uint64_t>(*pages - *free) * static_cast<std::uint64_t>(*size);
}

// Appends to rows without clearing them first. A stored family other than 6 reads as IPv4, and a
// protocol other than 17 as TCP.
bool HistoryStore::OpenRows(std::vector<OpenRow>& rows) {
  SqliteStatement q = db_.Prepare(
      "SELECT id, first_seen, last_seen, family, protocol, local_address, local_port, "
      "remote_address, remote_port, pid, state, bytes_sent, bytes_received FROM connections "
      "WHERE closed = 0");
  if (!q.ok())
    return false;
  // A NULL or negative stored count reads as unknown rather than as a huge unsigned number.
  auto count = [&q](int column) -> std::optional<std::uint64_t> {
    if (q.IsNull(column) || q.Number(column) < 0)
      return std::nullopt;
    return static_cast<std::uint64_t>(q.Number(column));
  };
  while (q.Step()) {
    OpenRow open;
    open.id = q.Number(0);
    HistoryConnection& r = open.row;
    r.firstSeen = q.Number(1);
    r.lastSeen = q.Number(2);
    SocketRecord& s = r.socket;
    s.family = q.Number(3) == 6 ? SocketFamily::kIpv6 : SocketFamily::kIpv4;
    s.protocol = q.Number(4) == 17 ? SocketProtocol::kUdp : SocketProtocol::kTcp;
    // Addresses of another length than the family's are no row of ours:
    // copied as far as they fit, they match no socket.
    const std::string local = q.Blob(5), remote = q.Blob(7);
    std::copy_n(local.begin(), std::min(local.size(), s.local.size()), s.local.begin());
    std::copy_n(remote.begin(), std::min(remote.size(), s.remote.size()), s.remote.begin());
    // The casts keep the low 16 bits of a port.
    s.localPort = static_cast<std::uint16_t>(q.Number(6));
    s.remotePort = static_cast<std::uint16_t>(q.Number(8));
    s.pid = static_cast<std::int32_t>(q.Number(9));
    s.state = static_cast<SocketState>(q.Number(10));
    s.bytesSent = count(11);
    s.bytesReceived = count(12);
    rows.push_back(std::move(open));
  }
  return !q.Failed();
}

// Returns 0 when the query fails, which looks the same as an empty table.
std::int64_t HistoryStore::RowCount() {
  return db_.QueryNumber("SELECT count(*) FROM connections").value_or(0);
}

}  // namespace ostrand::cli
