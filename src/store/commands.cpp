/*
 * Connects named page commands to the functions that work on conversations, workspace state,
 * backups and snapshots. A handler decodes its JSON arguments first and answers with an argument
 * error before any store work starts. Most handlers then go through with_workspace, which finds
 * the paths, fetches the shared store and converts the body's result into a CommandResult. The
 * export command skips that step, as it works from its request, an exports folder and a dialog.
 * The handlers keep no state of their own; what they share is the ConversationStore registered
 * with the application.
 */
#include "store/commands.hpp"

#include <vector>

#include "platform/known_folders.hpp"
#include "records/decode.hpp"
#include "records/file_skill_records.hpp"
#include "store/conversation_export.hpp"
#include "store/conversation_records.hpp"
#include "store/database_backups.hpp"
#include "store/database_restore.hpp"
#include "store/legacy_workspace_files.hpp"
#include "store/snapshot_import.hpp"
#include "store/store_initialisation.hpp"
#include "store/store_paths.hpp"
#include "store/workspace_snapshot_load.hpp"
#include "store/workspace_state.hpp"

namespace kiv {

namespace {

using records::decode_argument;

// What a body needs: the store state, the workspace snapshot path and the database
// path beside it.
struct StoreContext {
  // A borrowed reference: with_workspace holds the owning pointer only while the body runs, so a
  // body must not keep it for later.
  ConversationStore& store;
  std::filesystem::path snapshot;
  std::filesystem::path database;
};

// Runs the body once, before returning, which is why handlers can capture their local arguments by
// reference and move from them. The body may return an expected of whatever value type
// to_command_result accepts. If the workspace path cannot be found, the body does not run and the
// store is not touched.
template <class Body>
CommandResult with_workspace(AppHandle& app, Body&& body) {
  auto snapshot = workspace_paths();
  if (!snapshot) return command_error(snapshot.error());
  // This local pointer keeps the store alive until the body's result has been converted.
  const auto store = managed_conversation_store(app);
  return to_command_result(body(StoreContext{*store, *snapshot, conversation_database_path(*snapshot)}));
}

// Decodes one argument into `target`; the argument error is the command's answer.
template <class T>
std::optional<CommandResult> read_argument(const Json& args, std::string_view command, std::string_view key,
                                           T& target) {
  // An empty return means success, the reverse of an expected, so callers test for a value to
  // detect failure. On failure the target keeps its initial value.
  auto decoded = decode_argument<T>(args, command, key);
  if (!decoded) return command_error(decoded.error());
  target = std::move(*decoded);
  return std::nullopt;
}

// These handlers pass account before id to the store functions, although some decode id first.
void define_conversation_commands(CommandRegistry& registry) {
  registry.define_blocking("save_conversation", [](AppHandle& app, const Json& args) -> CommandResult {
    constexpr std::string_view kCommand = "save_conversation";
    std::string id;
    Json account;
    std::int64_t revision = 0;
    Json meta;
    std::uint64_t keep = 0;
    std::vector<Json> events;
    // The braces evaluate each read in the order written before the loop starts, so one bad
    // argument does not stop the others from being decoded. The answer is the first failure in
    // that order: if both id and keep are bad, the page gets the error for id. The initial zeros
    // are placeholders and do not reach the store unless they were decoded.
    for (auto failed : {read_argument(args, kCommand, "id", id), read_argument(args, kCommand, "account", account),
                        read_argument(args, kCommand, "revision", revision),
                        read_argument(args, kCommand, "meta", meta), read_argument(args, kCommand, "keep", keep),
                        read_argument(args, kCommand, "events", events)}) {
      if (failed) return *failed;
    }
    return with_workspace(app, [&](const StoreContext& c) {
      // The events are decoded as a list of Json values and packed back into a single Json here.
      // Moving them is fine because the body runs once.
      return write_conversation(c.store, c.database, account, id, revision, meta, keep, Json(std::move(events)));
    });
  });

  // The caller supplies a revision here as it does for a save, and it is handed on unchanged.
  registry.define_blocking("archive_conversation", [](AppHandle& app, const Json& args) -> CommandResult {
    constexpr std::string_view kCommand = "archive_conversation";
    std::string id;
    Json account;
    std::int64_t revision = 0;
    for (auto failed : {read_argument(args, kCommand, "id", id), read_argument(args, kCommand, "account", account),
                        read_argument(args, kCommand, "revision", revision)}) {
      if (failed) return *failed;
    }
    return with_workspace(app, [&](const StoreContext& c) {
      return archive_conversation_row(c.store, c.database, account, id, revision);
    });
  });

  // A single argument needs no loop; its error is returned directly.
  registry.define_blocking("list_conversations", [](AppHandle& app, const Json& args) -> CommandResult {
    Json account;
    if (auto failed = read_argument(args, "list_conversations", "account", account)) return *failed;
    return with_workspace(
        app, [&](const StoreContext& c) { return list_conversations_rows(c.store, c.database, account); });
  });

  registry.define_blocking("load_conversation", [](AppHandle& app, const Json& args) -> CommandResult {
    std::string id;
    Json account;
    for (auto failed : {read_argument(args, "load_conversation", "id", id),
                        read_argument(args, "load_conversation", "account", account)}) {
      if (failed) return *failed;
    }
    return with_workspace(app,
                          [&](const StoreContext& c) { return read_conversation(c.store, c.database, account, id); });
  });
}

// Workspace state is addressed by account alone, so unlike the conversation commands these take no
// id.
void define_workspace_state_commands(CommandRegistry& registry) {
  registry.define_blocking("save_conversation_workspace_state", [](AppHandle& app, const Json& args) -> CommandResult {
    constexpr std::string_view kCommand = "save_conversation_workspace_state";
    Json account;
    Json state;
    std::int64_t revision = 0;
    // The first failure in this order wins, so a bad account is reported ahead of a bad state or
    // revision.
    for (auto failed : {read_argument(args, kCommand, "account", account),
                        read_argument(args, kCommand, "state", state),
                        read_argument(args, kCommand, "revision", revision)}) {
      if (failed) return *failed;
    }
    return with_workspace(app, [&](const StoreContext& c) {
      return write_workspace_state(c.store, c.database, account, state, revision);
    });
  });

  registry.define_blocking("load_conversation_workspace_state", [](AppHandle& app, const Json& args) -> CommandResult {
    Json account;
    if (auto failed = read_argument(args, "load_conversation_workspace_state", "account", account)) return *failed;
    return with_workspace(app,
                          [&](const StoreContext& c) { return read_workspace_state(c.store, c.database, account); });
  });

  registry.define_blocking("list_archived_conversation_recoveries",
                           [](AppHandle& app, const Json& args) -> CommandResult {
                             Json account;
                             if (auto failed =
                                     read_argument(args, "list_archived_conversation_recoveries", "account", account)) {
                               return *failed;
                             }
                             return with_workspace(app, [&](const StoreContext& c) {
                               return list_archived_recoveries(c.store, c.database, account);
                             });
                           });
}

// Backups belong to the database as a whole, so none of these commands takes an account, and the
// first two ignore their arguments.
void define_backup_commands(CommandRegistry& registry) {
  registry.define_blocking("backup_conversation_store", [](AppHandle& app, const Json&) -> CommandResult {
    return with_workspace(app,
                          [&](const StoreContext& c) { return backup_conversation_database(c.store, c.database); });
  });

  registry.define_blocking("list_conversation_backups", [](AppHandle& app, const Json&) -> CommandResult {
    return with_workspace(app, [&](const StoreContext& c) { return list_database_backups(c.store, c.database); });
  });

  registry.define_blocking("restore_conversation_backup", [](AppHandle& app, const Json& args) -> CommandResult {
    // The zero is only a starting value: an index that fails to decode ends the command, so it
    // cannot select a backup by accident.
    std::uint64_t index = 0;
    if (auto failed = read_argument(args, "restore_conversation_backup", "index", index)) return *failed;
    return with_workspace(app,
                          [&](const StoreContext& c) { return stage_backup_restore(c.store, c.database, index); });
  });
}

// Both commands here bring data into the store and then take a backup, so the backup includes what
// was just written.
void define_migration_commands(CommandRegistry& registry) {
  registry.define_blocking("initialize_conversation_store", [](AppHandle& app, const Json& args) -> CommandResult {
    Json account;
    if (auto failed = read_argument(args, "initialize_conversation_store", "account", account)) return *failed;
    return with_workspace(app, [&](const StoreContext& c) -> std::expected<void, std::string> {
      // A failed initialisation returns at once and no backup is made. After a success the
      // backup's result becomes the command's, so the page can see an error although the
      // initialisation itself succeeded.
      if (auto moved = initialize_account_store(c.store, c.database, c.snapshot, account); !moved) return moved;
      return backup_conversation_database(c.store, c.database);
    });
  });

  registry.define_blocking("import_local_workspace_snapshot", [](AppHandle& app, const Json& args) -> CommandResult {
    Json account;
    Json snapshot;
    for (auto failed : {read_argument(args, "import_local_workspace_snapshot", "account", account),
                        read_argument(args, "import_local_workspace_snapshot", "snapshot", snapshot)}) {
      if (failed) return *failed;
    }
    // Three outcomes reach the page: an error, false when the import reports that it did nothing
    // to back up, and true once both the import and the backup have succeeded.
    return with_workspace(app, [&](const StoreContext& c) -> std::expected<bool, std::string> {
      auto imported = import_workspace_snapshot(c.store, c.database, c.snapshot, account, snapshot);
      // The first test guards the second, since the bool may only be read from a successful
      // result. An error and a false both leave here without a backup.
      if (!imported || !*imported) return imported;
      if (auto backed_up = backup_conversation_database(c.store, c.database); !backed_up) {
        return std::unexpected(backed_up.error());
      }
      return true;
    });
  });
}

// These commands work on the snapshot path and leave the context's database path unused.
void define_legacy_workspace_commands(CommandRegistry& registry) {
  registry.define_blocking("load_workspace_snapshot", [](AppHandle& app, const Json&) -> CommandResult {
    return with_workspace(app, [&](const StoreContext& c) { return load_workspace_snapshot_files(c.store, c.snapshot); });
  });

  registry.define_blocking("load_workspace_session", [](AppHandle& app, const Json& args) -> CommandResult {
    std::string id;
    Json account;
    for (auto failed : {read_argument(args, "load_workspace_session", "id", id),
                        read_argument(args, "load_workspace_session", "account", account)}) {
      if (failed) return *failed;
    }
    // Here id comes before account, the opposite of read_conversation.
    return with_workspace(
        app, [&](const StoreContext& c) { return read_workspace_session(c.store, c.snapshot, id, account); });
  });

  registry.define_blocking("save_workspace_snapshot", [](AppHandle& app, const Json& args) -> CommandResult {
    SaveWorkspaceSnapshotRequest request;
    if (auto failed = read_argument(args, "save_workspace_snapshot", "request", request)) return *failed;
    return with_workspace(app, [&](const StoreContext& c) {
      // The snapshot is moved out of the request, which is captured by reference and not used
      // again afterwards.
      return save_workspace_snapshot_locked(c.store, c.snapshot, std::move(request.snapshot));
    });
  });
}

// Does not use with_workspace, so an export neither looks up the workspace path nor creates the
// managed store.
void define_export_command(CommandRegistry& registry) {
  registry.define_blocking("export_conversation_session", [](AppHandle& app, const Json& args) -> CommandResult {
    ExportConversationSessionRequest request;
    if (auto failed = read_argument(args, "export_conversation_session", "request", request)) return *failed;
    auto exports = app_exports_dir();
    if (!exports) return command_error(exports.error());
    // The local pointer keeps the dialog alive during the export, which receives only a raw
    // pointer. That pointer is null if no SaveFileDialog has been registered.
    const auto dialog = app.state<SaveFileDialog>();
    return to_command_result(export_conversation(request, *exports, dialog.get()));
  });
}

}  // namespace

// Commands need to work on one common store, so an existing one is returned as it is. Otherwise a
// new one is registered and then read back, which gives the caller the application's own object
// and not a separate one.
std::shared_ptr<ConversationStore> managed_conversation_store(AppHandle& app) {
  if (auto store = app.state<ConversationStore>()) return store;
  app.manage(std::make_shared<ConversationStore>());
  return app.state<ConversationStore>();
}

// A group of commands reaches the registry only through a call here, so a new define function has
// to be added to this list.
void register_store_commands(CommandRegistry& registry) {
  define_conversation_commands(registry);
  define_workspace_state_commands(registry);
  define_backup_commands(registry);
  define_migration_commands(registry);
  define_legacy_workspace_commands(registry);
  define_export_command(registry);
}

}  // namespace kiv
