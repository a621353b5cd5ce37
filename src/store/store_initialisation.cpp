/*
 * Folds a legacy workspace into the rows of one account. initialize_account_store locks the store,
 * reads the legacy workspace and compares account keys, then runs the workspace state,
 * merge_server_rows and the sessions in one write transaction. The state step weighs three texts:
 * the legacy state, the stored state and the baseline, which is the legacy state recorded by the
 * previous import. Comparing them as texts relies on to_json_text writing equal values the same
 * way.
 */
#include "store/store_initialisation.hpp"

#include <optional>

#include "store/legacy_merge.hpp"
#include "store/legacy_workspace_reader.hpp"
#include "store/store_access.hpp"
#include "store/store_error.hpp"
#include "base/json_strict_equal.hpp"
#include "store/store_json.hpp"
#include "store/store_paths.hpp"

namespace kiv {

namespace {

// Applies the legacy state S to the stored state unless the user changed it since the
// previous import.
std::expected<void, std::string> apply_workspace_state(SqliteConnection& connection, const std::string& account_key,
                                                       const Json& legacy_state, const std::string& state_text,
                                                       const std::optional<std::string>& baseline) {
  auto select = SqliteStatement::prepare(connection,
                                         "SELECT state,revision FROM workspace_state WHERE account=?1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    return run_with_texts(connection, "INSERT INTO workspace_state(account,state,revision) VALUES(?1,?2,1)",
                          {account_key, state_text});
  }
  auto current = select->column_text(0);
  if (!current) return std::unexpected(current.error());
  // The stored state is still what the last import saw, so the legacy one may replace it. With
  // baseline A, stored A at revision 5 and legacy B, the row becomes B at revision 6.
  if (baseline && *current == *baseline) {
    auto next = next_revision(select->column_integer(1));
    if (!next) return std::unexpected(next.error());
    auto update = SqliteStatement::prepare(connection,
                                           "UPDATE workspace_state SET state=?2, revision=?3 WHERE account=?1");
    if (!update) return std::unexpected(update.error());
    update->bind(1, account_key).bind(2, state_text).bind(3, *next);
    return update->run();
  }
  // The stored state differs from the baseline, or there is no baseline yet. Parsed values are
  // compared, so a mere difference in formatting leaves no recovery row.
  auto current_value = parse_json_text(*current);
  if (!current_value) return std::unexpected(current_value.error());
  if (json_strict_equal(*current_value, legacy_state)) return {};
  // The stored state wins and stays as it is; the legacy one is put aside under its hash. OR
  // IGNORE lets a state that is already there pass without an error.
  return run_with_texts(connection, "INSERT OR IGNORE INTO workspace_recovery(account,hash,state) VALUES(?1,?2,?3)",
                        {account_key, recovery_hash(state_text), state_text});
}

}  // namespace

std::expected<void, std::string> merge_workspace_state(SqliteConnection& connection, const std::string& account_key,
                                                       const Json& legacy) {
  if (!legacy.is_object()) return store_error("invalid legacy snapshot");
  Json state = legacy;
  state.erase("sessions");
  auto state_text = to_json_text(state);
  if (!state_text) return std::unexpected(state_text.error());
  auto baseline =
      query_optional_text(connection, "SELECT state FROM workspace_baseline WHERE account=?1", {account_key});
  if (!baseline) return std::unexpected(baseline.error());
  // An absent baseline compares unequal to any text, so a first import goes on. An unchanged
  // legacy state stops here, whatever the user has stored since.
  if (*baseline == *state_text) return {};
  if (auto applied = apply_workspace_state(connection, account_key, state, *state_text, *baseline); !applied) {
    return applied;
  }
  // The baseline advances even when the legacy state only went to recovery. With baseline A,
  // stored C and legacy B, C stays, B is put aside and the baseline becomes B, so the next call
  // with B returns early.
  return run_with_texts(connection,
                        "INSERT INTO workspace_baseline(account,state) VALUES(?1,?2) ON CONFLICT(account) DO UPDATE "
                        "SET state=excluded.state",
                        {account_key, *state_text});
}

std::expected<void, std::string> initialize_account_store(ConversationStore& store,
                                                          const std::filesystem::path& database,
                                                          const std::filesystem::path& snapshot_path,
                                                          const Json& account) {
  auto guard = store.store_lock.lock();
  if (!guard) return std::unexpected(guard.error());
  auto key = workspace_account_key(account);
  if (!key) return std::unexpected(key.error());
  auto legacy = read_legacy_workspace_for_import(store, snapshot_path);
  if (!legacy) return std::unexpected(legacy.error());
  // Without a legacy workspace the call succeeds before any database is opened.
  if (!*legacy) return {};
  auto legacy_key = workspace_account_key(member_or_null(**legacy, "account"));
  if (!legacy_key) return std::unexpected(legacy_key.error());
  // A workspace of another account is passed over as a success, not reported as an error.
  if (*legacy_key != *key) return {};
  const Json& sessions = member_or_null(**legacy, "sessions");
  if (!sessions.is_array()) return store_error("invalid legacy sessions");
  auto connection = open_store_connection(store, database);
  if (!connection) return std::unexpected(connection.error());
  // An error in any of the three steps also undoes the new baseline, so the next call compares
  // against the old one again.
  return in_write_transaction(*connection, [&]() -> std::expected<void, std::string> {
    if (auto merged = merge_workspace_state(*connection, *key, **legacy); !merged) return merged;
    if (auto folded = merge_server_rows(*connection, *key); !folded) return folded;
    return import_legacy_sessions(*connection, *key, sessions);
  });
}

}  // namespace kiv
