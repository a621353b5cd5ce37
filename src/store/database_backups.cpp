/*
 * Keeps rotating backups of the conversation database, with slot 0 the newest. A backup holds the
 * store lock, copies the live database to a uniquely named stage file, compares the contents of
 * that copy with the existing slots and decides whether to rotate, to replace slot 0 alone or to
 * leave the slots as they are. Renaming the stage to slot 0 comes last, so a finished copy takes
 * the place of the old one.
 */
#include "store/database_backups.hpp"

#include <sys/stat.h>

#include <optional>

#include "base/sha256.hpp"
#include "store/conversation_database.hpp"
#include "store/database_copy.hpp"
#include "store/durable_files.hpp"
#include "store/store_access.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

std::filesystem::path backup_slot(const std::filesystem::path& database, int slot) {
  return database_sibling(database, ".backup." + std::to_string(slot));
}

// What a database file holds, told apart by schema, version and every row: two files
// with the same digest hold the same data.
struct DatabaseContents {
  std::string digest;
  // Counted over all tables together; place_backup takes 0 as an empty store.
  std::uint64_t rows = 0;
};

// The length keeps neighbouring fields apart: "a", "bc" gives "1:a2:bc" and "ab", "c" gives
// "2:ab1:c", which would both be "abc" without it.
void append_field(std::string& out, std::string_view bytes) {
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

std::expected<void, std::string> append_rows(SqliteConnection& file, const std::string& table, std::string& out,
                                             std::uint64_t& rows) {
  std::string quoted = "\"";
  // A quote inside an SQL identifier is written twice, so that it does not end the name.
  for (char c : table) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
  auto select = SqliteStatement::prepare(file, "SELECT * FROM " + quoted + "\"");
  if (!select) return std::unexpected(select.error());
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    ++rows;
    for (int column = 0; column < select->column_count(); ++column) {
      // The type code tells the integer 1 from the text "1". It is read before the bytes, because
      // SQLite leaves a column's type undefined once its value has been converted.
      out += std::to_string(select->column_type(column));
      append_field(out, select->column_bytes(column));
    }
    out += '\n';
  }
}

std::expected<DatabaseContents, std::string> read_contents(const std::filesystem::path& path) {
  auto file = SqliteConnection::open(path, kReadOnlyOpenFlags);
  if (!file) return std::unexpected(file.error());
  auto version = file->query_integer("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  std::string canonical = "version " + std::to_string(*version) + "\n";
  DatabaseContents contents;
  // Sorting by name keeps the digest independent of the order in which the tables were created.
  auto tables = SqliteStatement::prepare(*file, "SELECT name, sql FROM sqlite_master WHERE type='table' ORDER BY name");
  if (!tables) return std::unexpected(tables.error());
  for (;;) {
    auto row = tables->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = tables->column_text(0);
    auto sql = tables->column_text(1);
    if (!name || !sql) return std::unexpected(name ? sql.error() : name.error());
    append_field(canonical, *name);
    append_field(canonical, *sql);
    if (auto added = append_rows(*file, *name, canonical, contents.rows); !added) return std::unexpected(added.error());
  }
  contents.digest = sha256_hex(canonical);
  return contents;
}

// Missing, damaged and unreadable files all become none, so such a slot neither matches a fresh
// copy nor counts as worth protecting.
std::optional<DatabaseContents> usable_contents(const std::filesystem::path& path) {
  if (!path_exists(path) || !check_database_file(path)) return std::nullopt;
  auto contents = read_contents(path);
  if (!contents) return std::nullopt;
  return *contents;
}

enum class BackupPlacement { rotate, replace_newest, skip };

// Keeps good backups from being rotated out by starts over an unchanged, emptied or
// damaged store.
BackupPlacement place_backup(const std::filesystem::path& database, const std::filesystem::path& stage) {
  auto fresh = read_contents(stage);
  if (!fresh) return BackupPlacement::rotate;
  if (const auto newest = usable_contents(backup_slot(database, 0)); newest && newest->digest == fresh->digest) {
    return BackupPlacement::replace_newest;
  }
  // Rotation overwrites slot 2 only from slot 1, so without slot 1 nothing would be pushed out.
  // The literal 2 is the last slot, kBackupSlots - 1, and has to change with that constant.
  if (fresh->rows == 0 && path_exists(backup_slot(database, 1))) {
    if (const auto oldest = usable_contents(backup_slot(database, 2)); oldest && oldest->rows > 0) {
      return BackupPlacement::skip;
    }
  }
  return BackupPlacement::rotate;
}

std::expected<void, std::string> rotate_backups(const std::filesystem::path& database) {
  // Works from the oldest end: 1 to 2, then 0 to 1. The other way round, slot 0 would overwrite
  // slot 1 before that was saved. Slot 0 is copied, not moved, so it stays until the new backup is
  // renamed over it.
  for (int slot = kBackupSlots - 1; slot > 0; --slot) {
    const auto source = backup_slot(database, slot - 1);
    if (!path_exists(source)) continue;
    if (auto copied = copy_file_durably(source, backup_slot(database, slot)); !copied) return copied;
  }
  return {};
}

std::optional<std::int64_t> modified_at_epoch_ms(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  // 12 s and 345,678,901 ns give 12,000 + 345 = 12,345 ms; the rest is cut off.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

std::expected<void, std::string> backup_conversation_database(ConversationStore& store,
                                                              const std::filesystem::path& database) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  auto connection = open_store_connection(store, database);
  if (!connection) return std::unexpected(connection.error());
  if (auto folded = checkpoint_conversation_store(*connection); !folded) return folded;
  auto stage = ensure_no_stage_sidecars(database_sibling(database, ".backup." + random_uuid_v4() + ".tmp"));
  if (!stage) return std::unexpected(stage.error());
  StagedCopy staged(*stage);
  if (auto copied = copy_database_to(*connection, staged.path(), CopyVersion::one_or_two); !copied) return copied;
  // Has to be decided before any rotation, which would overwrite the slots being compared.
  const auto placement = place_backup(database, staged.path());
  if (placement == BackupPlacement::skip) return {};
  if (placement == BackupPlacement::rotate) {
    if (auto rotated = rotate_backups(database); !rotated) return rotated;
  }
  return rename_replacing(staged.path(), backup_slot(database, 0));
}

std::expected<Json, std::string> list_database_backups(ConversationStore& store,
                                                       const std::filesystem::path& database) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  Json entries = Json::array();
  for (int slot = 0; slot < kBackupSlots; ++slot) {
    const auto path = backup_slot(database, slot);
    if (!path_exists(path) || !check_database_file(path)) continue;
    const auto modified = modified_at_epoch_ms(path);
    // The index is the slot number, not the place in the list: with slot 1 unusable, the entries
    // are 0 and 2.
    entries.push_back({{"index", slot}, {"modifiedAtEpochMs", modified ? Json(*modified) : Json(nullptr)}});
  }
  return entries;
}

}  // namespace kiv
