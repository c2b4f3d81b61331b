// A thin hold on SQLite's C library: a connection and its prepared
// statements, closed by their destructors, failures as false with SQLite's
// own words kept on the connection. Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrand::cli {

class SqliteStatement;

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Opens the file for reading and writing (creating it when `create`), or
  // only for reading; a symbolic link at the path is refused either way.
  bool Open(const std::string& path, bool readOnly, bool create);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }

  // Runs statements that give no rows, one after the other.
  bool Execute(const char* sql);
  // The first column of the first row of a query, as a number.
  std::optional<std::int64_t> QueryNumber(const char* sql);
  // The statement prepared, or one that is not ok().
  SqliteStatement Prepare(std::string_view sql);

  // Rows that the last INSERT, UPDATE or DELETE touched.
  std::int64_t Changes() const;
  std::int64_t LastInsertId() const;

  // SQLite's words for the last failure, or what this wrapper said.
  const std::string& error() const { return error_; }
  void Fail(std::string text) { error_ = std::move(text); }

 private:
  friend class SqliteStatement;
  bool Check(int code);
  sqlite3* db_ = nullptr;
  std::string error_;
};

class SqliteStatement {
 public:
  SqliteStatement() = default;
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return statement_ != nullptr; }

  // Parameters count from 1, as SQLite counts them.
  void Bind(int index, std::int64_t value);
  void Bind(int index, std::string_view text);
  void BindBlob(int index, const void* bytes, std::size_t size);
  void BindNull(int index);
  template <typename T>
  void Bind(int index, const std::optional<T>& value) {
    if (value)
      Bind(index, static_cast<std::int64_t>(*value));
    else
      BindNull(index);
  }

  // The next row: true while there is one; false at the end and on a
  // failure, which error() on the database then tells (and Failed() says).
  bool Step();
  bool Failed() const { return failed_; }
  // Runs a statement that gives no rows, then readies it for the next use.
  bool Run();
  // Readies it for the next use, parameters cleared.
  void Reset();

  // Columns count from 0.
  bool IsNull(int column) const;
  std::int64_t Number(int column) const;
  std::string Text(int column) const;
  std::string Blob(int column) const;

 private:
  friend class SqliteDatabase;
  SqliteStatement(SqliteDatabase* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  SqliteDatabase* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  bool failed_ = false;
};

}  // namespace ostrand::cli
