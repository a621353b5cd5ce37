#include "store/conversation_database.hpp"

#include <sqlite3.h>

#include <system_error>

#include "platform/os_error.hpp"
#include "store/database_copy.hpp"
#include "store/database_restore.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

constexpr std::int64_t kSchemaVersion = 2;
constexpr int kCheckpointPages = 1000;
constexpr std::int64_t kKeptLogBytes = std::int64_t{4} << 20;

std::string creation_batch() {
  std::string batch = "BEGIN IMMEDIATE;";
  for (const auto statement : kSchemaStatements) batch += statement;
  return batch + "PRAGMA user_version=2; COMMIT;";
}

std::string migration_batch() {
  std::string batch = "BEGIN IMMEDIATE;ALTER TABLE workspace_state ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;";
  for (std::size_t i = 4; i < kSchemaStatements.size(); ++i) batch += kSchemaStatements[i];
  return batch + "PRAGMA user_version=2; COMMIT;";
}

// Version 1 to 2, after a copy of the version-1 file is safely beside it.
std::expected<void, std::string> migrate_from_version_one(SqliteConnection& connection,
                                                          const std::filesystem::path& database) {
  auto stage = ensure_no_stage_sidecars(database_sibling(database, ".pre-v2." + random_uuid_v4() + ".tmp"));
  if (!stage) return std::unexpected(stage.error());
  StagedCopy staged(*stage);
  if (auto copied = copy_database_to(connection, staged.path(), CopyVersion::one_only); !copied) return copied;
  std::error_code error;
  std::filesystem::rename(staged.path(), database_sibling(database, ".pre-v2"), error);
  if (error) return std::unexpected(os_error_text(error));
  return connection.execute(migration_batch());
}

// Decides from the version (and, for version 0, the tables) what the file needs,
// before anything in it is changed.
enum class FileAction { create, migrate, ready };

std::expected<FileAction, std::string> classify_file(SqliteConnection& connection) {
  auto version = connection.query_integer("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  if (*version > kSchemaVersion) return std::unexpected(std::string("unsupported conversation database version"));
  if (*version == 2) return FileAction::ready;
  if (*version == 1) return FileAction::migrate;
  if (*version < 0) return std::unexpected(std::string("unsupported conversation database version"));
  auto tables = connection.query_integer(
      "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
  if (!tables) return std::unexpected(tables.error());
  if (*tables != 0) return std::unexpected(std::string("unversioned conversation database requires recovery"));
  return FileAction::create;
}

// Every operation opens and closes its own connection. Closing the last connection would
// fold the write-ahead log into the database and delete the log and its index, which the
// next opening creates again: most of the cost of a small write. The log is kept instead;
// a commit that leaves it longer than kCheckpointPages folds it in, after which it shrinks
// back to kKeptLogBytes, so an opening never has more than that much log to read.
std::expected<void, std::string> keep_log_on_close(SqliteConnection& connection) {
  if (sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK ||
      sqlite3_wal_autocheckpoint(connection.handle(), kCheckpointPages) != SQLITE_OK) {
    return std::unexpected(sqlite_error_message(connection.handle()));
  }
  return connection.execute("PRAGMA journal_size_limit=" + std::to_string(kKeptLogBytes));
}

}  // namespace

std::expected<void, std::string> checkpoint_conversation_store(SqliteConnection& connection) {
  return connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::expected<SqliteConnection, std::string> open_conversation_store(const std::filesystem::path& database) {
  if (database.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(database.parent_path(), error);
    if (error) return std::unexpected(os_error_text(error));
  }
  if (auto rolled_back = roll_back_interrupted_restore(database); !rolled_back) {
    return std::unexpected(rolled_back.error());
  }
  auto connection = SqliteConnection::open(database, kStoreOpenFlags);
  if (!connection) return std::unexpected(connection.error());
  if (auto set = connection->set_busy_timeout(kBusyTimeoutMilliseconds); !set) return std::unexpected(set.error());
  if (auto kept = keep_log_on_close(*connection); !kept) return std::unexpected(kept.error());
  auto action = classify_file(*connection);
  if (!action) return std::unexpected(action.error());
  if (auto configured = connection->execute("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !configured) {
    return std::unexpected(configured.error());
  }
  if (*action == FileAction::create) {
    if (auto created = connection->execute(creation_batch()); !created) return std::unexpected(created.error());
  } else if (*action == FileAction::migrate) {
    if (auto migrated = migrate_from_version_one(*connection, database); !migrated) {
      return std::unexpected(migrated.error());
    }
  }
  return connection;
}

}  // namespace kiv
