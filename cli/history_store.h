// The history file as the recorder writes it (the schema is
// cli/history_schema.h): opened for its one writer, one transaction per
// poll, rows inserted and brought up to date, and the retention's deletes.
// Tests and benchmarks write their files through this same path.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/sqlite.h"
#include "platform/history_file.h"
#include "platform/sockets.h"

namespace ostrand::cli {

// One connection's lifetime as a row holds it.
struct HistoryConnection {
  SocketRecord socket;         // pid 0 when no owner was seen; cookie unused
  std::int64_t firstSeen = 0;  // Unix seconds
  std::int64_t lastSeen = 0;
  std::string process;   // UTF-8; empty when unknown
  std::string location;  // UTF-8; empty when none
  bool closed = false;
};

// The message for a problem that HoldHistoryFile found with `path`.
std::string HistoryFileProblemText(HistoryFileProblem problem, std::int32_t error,
                                   const std::string& path);

class HistoryStore {
 public:
  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Holds the file for this process alone (HoldHistoryFile), opens it in WAL
  // mode and creates the tables in a new file. A file of another schema
  // version, or an SQLite file of someone else's tables, is refused. False
  // with the reason in error().
  bool OpenForRecording(const std::string& path);
  void Close();

  bool Begin();
  bool Commit();
  void Rollback();

  // The new row's id, or 0 on a failure.
  std::int64_t Insert(const HistoryConnection& row);
  // Brings row `id` up to `row`: last seen, state, the counts that are
  // known, the owner and location when they were not known yet, closed once
  // it is. kGone when no such row is left (the retention took it).
  enum class Written { kOk, kGone, kFailed };
  Written Update(std::int64_t id, const HistoryConnection& row);
  // Marks the row closed, leaving the rest as it was.
  Written MarkClosed(std::int64_t id);

  // The retention's deletes: rows last seen before `time`, or the `count`
  // oldest rows by last seen; the number deleted, or -1 on a failure. Names
  // that no row refers to any more go at the next ForgetUnusedNames.
  std::int64_t DeleteLastSeenBefore(std::int64_t time);
  std::int64_t DeleteOldest(std::int64_t count);
  bool ForgetUnusedNames();
  // Gives the pages that deletes freed back to the system.
  bool Shrink();

  // The rows not closed, as an earlier recorder left them (the process and
  // location names are not read back; the cookie is not stored). False on
  // a failure.
  struct OpenRow {
    std::int64_t id = 0;
    HistoryConnection row;
  };
  bool OpenRows(std::vector<OpenRow>& rows);

  // What the rows and indexes take (pages in use), and the rows.
  std::uint64_t UsedBytes();
  std::int64_t RowCount();

  const std::string& error() const { return db_.error(); }
  SqliteDatabase& database() { return db_; }

 private:
  std::int64_t NameId(SqliteStatement& insert, SqliteStatement& select,
                      std::unordered_map<std::string, std::int64_t>& cache,
                      const std::string& text);
  bool Prepare();

  HistoryFileHold hold_;
  SqliteDatabase db_;
  SqliteStatement insert_, update_, close_, insertProcess_, selectProcess_, insertLocation_,
      selectLocation_;
  std::unordered_map<std::string, std::int64_t> processIds_, locationIds_;
};

}  // namespace ostrand::cli
