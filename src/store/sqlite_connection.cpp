/*
 * Wraps SQLite handles so that each has one owner and library failures come back as message texts.
 * A statement is prepared on a connection, bound, stepped and then read column by column; the
 * query helpers and run_with_texts do this whole path in one call. Bind failures are stored in the
 * statement and come out of the next step, which lets bind calls be chained without checks.
 * Statements keep the raw connection handle for their messages, so they must not be used after the
 * connection is closed.
 */
#include "store/sqlite_connection.hpp"

#include <sqlite3.h>

#include <utility>

namespace kiv {

std::string sqlite_error_message(sqlite3* db) {
  // sqlite3_open_v2 leaves a null handle when it cannot allocate one, and that is the case named
  // here.
  if (db == nullptr) return "out of memory";
  return sqlite3_errmsg(db);
}

std::expected<SqliteConnection, std::string> SqliteConnection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually returns a handle even when opening fails, and it must still be closed. Taking
  // ownership before the check does that on the error path, after the message has been copied out
  // of it.
  SqliteConnection connection(db);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_message(db));
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  // Without this test a self-assignment would close the handle and then keep it.
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::expected<void, std::string> SqliteConnection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(sqlite_error_message(db_));
  }
  return {};
}

std::expected<std::string, std::string> SqliteConnection::query_text(std::string_view sql) {
  auto statement = SqliteStatement::prepare(*this, sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  // No row is an error here, whereas query_optional_text answers it with an empty optional.
  if (!*row) return std::unexpected(std::string(kQueryReturnedNoRows));
  return statement->column_text(0);
}

std::expected<std::int64_t, std::string> SqliteConnection::query_integer(std::string_view sql) {
  auto statement = SqliteStatement::prepare(*this, sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kQueryReturnedNoRows));
  // SQLite converts the value, so NULL or text that does not start with a number reads as 0.
  return statement->column_integer(0);
}

std::expected<void, std::string> SqliteConnection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return std::unexpected(sqlite_error_message(db_));
  return {};
}

// SQLite turns autocommit off from BEGIN until the commit or rollback.
bool SqliteConnection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

std::expected<void, std::string> SqliteConnection::close() {
  if (db_ == nullptr) return {};
  // sqlite3_close refuses while statements are unfinalized and leaves the connection open. The
  // message is copied first, then sqlite3_close_v2 takes the handle and defers the real close
  // until the last statement is finalized. Either way db_ ends up null, so a second close does
  // nothing.
  if (sqlite3_close(db_) != SQLITE_OK) {
    std::string message = sqlite_error_message(db_);
    sqlite3_close_v2(std::exchange(db_, nullptr));
    return std::unexpected(std::move(message));
  }
  db_ = nullptr;
  return {};
}

std::expected<SqliteStatement, std::string> SqliteStatement::prepare(SqliteConnection& connection,
                                                                      std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so sql needs no terminator. The null tail pointer means that text after
  // the first statement is ignored; batches belong in execute.
  const int rc = sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(statement);
    return std::unexpected(sqlite_error_message(connection.handle()));
  }
  return SqliteStatement(connection.handle(), statement);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)), bind_error_(std::move(other.bind_error_)) {}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before step.
  // Only the first bind error is kept.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK &&
      !bind_error_) {
    bind_error_ = sqlite_error_message(db_);
  }
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK && !bind_error_) {
    bind_error_ = sqlite_error_message(db_);
  }
  return *this;
}

std::expected<bool, std::string> SqliteStatement::step() {
  // Binding index 3 of a statement with two parameters fails, and this returns that message
  // without running the SQL. The error stays until reset.
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error_message(db_));
}

std::expected<void, std::string> SqliteStatement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void SqliteStatement::reset() {
  // The result is ignored because sqlite3_reset repeats the error of the last step, which step has
  // already reported.
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  bind_error_.reset();
}

int SqliteStatement::column_count() const { return sqlite3_column_count(statement_); }

int SqliteStatement::column_type(int column) const { return sqlite3_column_type(statement_, column); }

std::string_view SqliteStatement::column_bytes(int column) const {
  // The pointer is null for NULL and for an empty blob; both become an empty view. The view points
  // into SQLite's memory and ends with the next step, reset or finalize, or with a type conversion
  // of the column.
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  const int length = sqlite3_column_bytes(statement_, column);
  return std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(length));
}

bool SqliteStatement::column_is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t SqliteStatement::column_integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::expected<std::string, std::string> SqliteStatement::column_text(int column) const {
  // The type is read first because sqlite3_column_text may convert the value, after which the type
  // is undefined. Integers and floats pass and come back as their text.
  const int type = sqlite3_column_type(statement_, column);
  if (type == SQLITE_NULL || type == SQLITE_BLOB) {
    return std::unexpected("Invalid column type " + std::string(type == SQLITE_NULL ? "Null" : "Blob") +
                           " at index: " + std::to_string(column));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The length is asked after the conversion, so it counts the bytes of the text form.
  const int length = sqlite3_column_bytes(statement_, column);
  return std::string(text == nullptr ? "" : text, static_cast<std::size_t>(length));
}

std::expected<void, std::string> run_with_texts(SqliteConnection& connection, std::string_view sql,
                                                std::initializer_list<std::string_view> texts) {
  auto statement = SqliteStatement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  // The texts {a, b, c} go to ?1, ?2 and ?3.
  int index = 1;
  for (const auto text : texts) statement->bind(index++, text);
  return statement->run();
}

std::expected<std::optional<std::string>, std::string> query_optional_text(
    SqliteConnection& connection, std::string_view sql, std::initializer_list<std::string_view> texts) {
  auto statement = SqliteStatement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 1;
  for (const auto text : texts) statement->bind(index++, text);
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  // A row whose first column is NULL is an error, not an empty optional.
  auto value = statement->column_text(0);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

}  // namespace kiv
