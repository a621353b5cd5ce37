#include "store/conversation_database.hpp"

#include <system_error>

#include "platform/os_error.hpp"
#include "store/database_copy.hpp"
#include "store/database_restore.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

constexpr std::int64_t kSchemaVersion = 2;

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

}  // namespace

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
