/*
 * Wraps SQLite's C calls for the history file. SqliteDatabase owns one connection, opened by Open
 * and closed by Close or its destructor, and keeps the text of the latest failure in error_.
 * Prepare hands out SqliteStatement objects that point back at their database, so a failed Step
 * can record SQLite's message there through Check; the database must therefore outlive its
 * statements. Statements can be moved but not copied, and each finalizes its handle when destroyed
 * or overwritten. Failures come back as false, an empty optional or a statement whose ok() is
 * false.
 */
#include "cli/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace ostrand::cli {

SqliteDatabase::~SqliteDatabase() {
  Close();
}

bool SqliteDatabase::Open(const std::string& path, bool readOnly, bool create) {
  // Any connection already held is closed first, so one object can be opened again. A read-only
  // open never gets SQLITE_OPEN_CREATE, which keeps the flags to a combination SQLite accepts.
  Close();
  int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_EXRESCODE;
  flags |= readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (create && !readOnly)
    flags |= SQLITE_OPEN_CREATE;
  const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle carries the
    // detailed message; without one only the code's generic text is left. Close then releases the
    // half-open handle.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    Close();
    return false;
  }
  // A busy file is waited for a little rather than failed at once: a reader
  // and the recorder meet now and then.
  sqlite3_busy_timeout(db_, 2000);
  return true;
}

void SqliteDatabase::Close() {
  if (db_ != nullptr)
    sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteDatabase::Check(int code) {
  // ROW and DONE count as success alongside OK, so the same check serves sqlite3_exec,
  // sqlite3_prepare_v3 and sqlite3_step results.
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
    return true;
  error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return false;
}

bool SqliteDatabase::Execute(const char* sql) {
  if (db_ == nullptr) {
    error_ = "the history file is not open";
    return false;
  }
  return Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

std::optional<std::int64_t> SqliteDatabase::QueryNumber(const char* sql) {
  // No value when preparing fails or the query gives no row; a NULL first column reads as 0. The
  // statement is finalized on return.
  SqliteStatement statement = Prepare(sql);
  if (!statement.ok() || !statement.Step())
    return std::nullopt;
  return statement.Number(0);
}

SqliteStatement SqliteDatabase::Prepare(std::string_view sql) {
  if (db_ == nullptr) {
    error_ = "the history file is not open";
    return {};
  }
  sqlite3_stmt* statement = nullptr;
  // The explicit length lets a string_view without a terminating null be compiled. On failure an
  // empty statement comes back, so ok() is false and error() holds the reason.
  if (!Check(sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, nullptr)))
    return {};
  return SqliteStatement(this, statement);
}

std::int64_t SqliteDatabase::Changes() const {
  // Both give 0 while no connection is open.
  return db_ != nullptr ? sqlite3_changes64(db_) : 0;
}

std::int64_t SqliteDatabase::LastInsertId() const {
  return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(statement_);
}

// The source's handle is set to null, so its destructor's sqlite3_finalize does nothing; db_ is
// copied, so failures still reach the same database.
SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_),
      statement_(std::exchange(other.statement_, nullptr)),
      failed_(other.failed_) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The handle held until now is finalized before the other's is taken, so none is left open.
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    failed_ = other.failed_;
  }
  return *this;
}

void SqliteStatement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
}

void SqliteStatement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away right after it.
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void SqliteStatement::BindBlob(int index, const void* bytes, std::size_t size) {
  sqlite3_bind_blob64(statement_, index, bytes, size, SQLITE_TRANSIENT);
}

void SqliteStatement::BindNull(int index) {
  sqlite3_bind_null(statement_, index);
}

bool SqliteStatement::Step() {
  // failed_ is cleared on each call, so Failed() speaks only of the latest step. A statement
  // without a handle fails without a message, as it may have no database to write one on.
  failed_ = false;
  if (statement_ == nullptr) {
    failed_ = true;
    return false;
  }
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW)
    return true;
  if (code != SQLITE_DONE) {
    failed_ = true;
    db_->Check(code);
  }
  return false;
}

bool SqliteStatement::Run() {
  // A row, if the statement gives one, is passed over rather than counted as a failure.
  Step();
  const bool ok = !failed_;
  Reset();
  return ok;
}

void SqliteStatement::Reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

bool SqliteStatement::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::Number(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string SqliteStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // The length is asked after the text, so it counts the bytes of the text just returned; a NULL
  // column gives an empty string.
  const int size = sqlite3_column_bytes(statement_, column);
  return text != nullptr
             ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
             : std::string();
}

std::string SqliteStatement::Blob(int column) const {
  const void* bytes = sqlite3_column_blob(statement_, column);
  // A zero-length blob can come back as a null pointer; it gives an empty string like a NULL does.
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes != nullptr
             ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))
             : std::string();
}

}  // namespace ostrand::cli
