#pragma once

// A thin owner of SQLite connections and prepared statements whose failures are the
// library's own message texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kiv {

// Read-write, create, URI file names and no per-connection mutex: a connection belongs
// to one store operation on one thread.
inline constexpr int kStoreOpenFlags = 0x2 | 0x4 | 0x40 | 0x8000;
inline constexpr int kReadOnlyOpenFlags = 0x1;

class SqliteConnection {
 public:
  static std::expected<SqliteConnection, std::string> open(const std::filesystem::path& path, int flags);

  SqliteConnection(SqliteConnection&& other) noexcept;
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* handle() const { return db_; }

  // Runs a batch of statements, none of which answers rows the caller needs.
  std::expected<void, std::string> execute(std::string_view sql);

  // The first column of the first row of a query, as text or as an integer.
  std::expected<std::string, std::string> query_text(std::string_view sql);
  std::expected<std::int64_t, std::string> query_integer(std::string_view sql);

  std::expected<void, std::string> set_busy_timeout(int milliseconds);

  bool in_transaction() const;

  // Rows changed by the last insert, update or delete.
  std::int64_t changes() const;

  // Closes now and reports a failure to close.
  std::expected<void, std::string> close();

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  static std::expected<SqliteStatement, std::string> prepare(SqliteConnection& connection, std::string_view sql);

  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Parameters are numbered from 1; a failed bind is reported by the next step.
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t value);

  // true while a row is available, false once the statement is done.
  std::expected<bool, std::string> step();
  // Steps to the end, ignoring rows.
  std::expected<void, std::string> run();
  // Rewinds for another run with new bindings.
  void reset();

  int column_count() const;
  // The SQLite storage class of a column of the current row (1 integer ... 5 null).
  int column_type(int column) const;
  // The column's bytes as the database stores them (text or blob form).
  std::string_view column_bytes(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_integer(int column) const;
  // The column as text; fails for a value the database cannot give as text.
  std::expected<std::string, std::string> column_text(int column) const;

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  sqlite3* db_;
  sqlite3_stmt* statement_;
  std::optional<std::string> bind_error_;
};

// Prepares a statement, binds the texts to parameters 1, 2, ... and runs it once.
std::expected<void, std::string> run_with_texts(SqliteConnection& connection, std::string_view sql,
                                                std::initializer_list<std::string_view> texts);

// The text of the first column of the first row of a query with text parameters, or
// none when it answers no row.
std::expected<std::optional<std::string>, std::string> query_optional_text(
    SqliteConnection& connection, std::string_view sql, std::initializer_list<std::string_view> texts);

// The message of the connection's last failed call.
std::string sqlite_error_message(sqlite3* db);

// The text of the access layer when a query that must answer a row answered none.
inline constexpr std::string_view kQueryReturnedNoRows = "Query returned no rows";

}  // namespace kiv
