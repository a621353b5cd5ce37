/*
 * Brings older conversations, given as JSON sessions, into the SQLite tables and removes stored
 * "server:" rows that duplicate a local conversation. Both paths look for the local counterpart of
 * a server-linked copy and drop the copy only when it has no content of its own; otherwise it is
 * kept as a recovery. The legacy_baseline table remembers the text last handled for each session
 * id, which lets a repeated import skip known sessions and tell changed legacy data from changes
 * made in the store. No transaction is opened here, so making a run all-or-nothing is up to the
 * caller.
 */
#include "store/legacy_merge.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include "store/conversation_records.hpp"
#include "store/store_access.hpp"
#include "store/store_error.hpp"
#include "base/json_strict_equal.hpp"
#include "store/store_json.hpp"

namespace kiv {

namespace {

// The SQL below spells the same prefix as 'server:%', so the two have to change together.
constexpr std::string_view kServerPrefix = "server:";

struct LinkedConversation {
  std::string id;
  bool archived;
  std::string meta;
};

// An unexpected member makes this false, so data this code does not know counts as content. An
// empty object passes.
bool has_only_members(const Json& value, std::initializer_list<std::string_view> allowed) {
  return value.is_object() && std::all_of(value.items().begin(), value.items().end(), [&](const auto& item) {
           return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
         });
}

bool is_empty_array(const Json& value) { return value.is_array() && value.empty(); }

// The completion a server writes for a turn that produced nothing.
bool is_trivial_completion(const Json& event, const Json& copy) {
  // Every test here leans towards false, since a true answer can let the copy be deleted. Members
  // such as completedAt may be present without being looked at.
  if (!has_only_members(event, {"type", "result"}) || member_or_null(event, "type") != "task.completed") return false;
  const Json& result = member_or_null(event, "result");
  if (!has_only_members(result, {"kind", "runId", "stats", "title", "summary", "followUps", "completedAt",
                                 "affectedItems", "terminalStatus"})) {
    return false;
  }
  const Json& run_id = member_or_null(result, "runId");
  // A missing member reads as null, which equals none of these strings. The run id must also match
  // the copy's own serverRunId, so a completion from another run does not count as trivial.
  return result.value("kind", Json()) == "turn" && result.value("summary", Json()) == "完成" &&
         result.value("title", Json()) == "完成" && result.value("terminalStatus", Json()) == "completed" &&
         run_id.is_string() && copy.is_object() && copy.contains("serverRunId") &&
         json_strict_equal(run_id, copy.at("serverRunId")) && is_empty_array(member_or_null(result, "affectedItems")) &&
         is_empty_array(member_or_null(result, "followUps")) && is_empty_array(member_or_null(result, "stats"));
}

// Both halves must agree: id "server:42" needs serverConversationId "42" as a string. Callers rely
// on this when they read that member as a string without another check.
bool is_server_linked(const std::string& id, const Json& meta) {
  const Json& server_id = member_or_null(meta, "serverConversationId");
  return server_id.is_string() && id == std::string(kServerPrefix) + server_id.get<std::string>();
}

// Finds the local conversation for a server id, or nullopt. Other "server:" rows and recovery
// copies are not accepted as targets, and the ascending order prefers a live conversation to an
// archived one.
std::expected<std::optional<LinkedConversation>, std::string> find_linked_conversation(
    SqliteConnection& connection, const std::string& account_key, const std::string& exclude_id,
    const std::string& server_id) {
  auto select = SqliteStatement::prepare(
      connection,
      "SELECT id,archived,meta FROM conversations WHERE account=?1 AND id<>?2 AND "
      "json_extract(meta,'$.serverConversationId')=?3 AND json_extract(meta,'$.recoveryOriginalId') IS NULL AND id "
      "NOT LIKE 'server:%' ORDER BY archived ASC LIMIT 1");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key).bind(2, exclude_id).bind(3, server_id);
  auto row = select->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto id = select->column_text(0);
  auto meta = select->column_text(2);
  if (!id || !meta) return std::unexpected(id ? meta.error() : id.error());
  return LinkedConversation{std::move(*id), select->column_integer(1) != 0, std::move(*meta)};
}

// Applies the same rule to sessions that may not be stored yet; the first match in the array wins.
// The result points into sessions and is valid only as long as that array is unchanged.
const Json* find_legacy_target(const Json& sessions, const std::string& exclude_id, const std::string& server_id) {
  for (const Json& session : sessions) {
    const Json& id = member_or_null(session, "id");
    const Json& linked = member_or_null(session, "serverConversationId");
    if (id.is_string() && id != exclude_id && !id.get_ref<const std::string&>().starts_with(kServerPrefix) &&
        linked.is_string() && linked == server_id && !session.contains("recoveryOriginalId")) {
      return &session;
    }
  }
  return nullptr;
}

// Keeps one body per account and session id; a later one replaces it.
std::expected<void, std::string> write_baseline(SqliteConnection& connection, const std::string& account_key,
                                                const std::string& id, const std::string& body) {
  return run_with_texts(connection,
                        "INSERT INTO legacy_baseline(account,id,body) VALUES(?1,?2,?3) ON CONFLICT(account,id) DO "
                        "UPDATE SET body=excluded.body",
                        {account_key, id, body});
}

// The hash comes from the body, so the same text produces the same row, and a row that collides
// with a stored key is skipped without an error.
std::expected<void, std::string> keep_archived_recovery(SqliteConnection& connection, const std::string& account_key,
                                                        const std::string& id, const std::string& body) {
  return run_with_texts(connection,
                        "INSERT OR IGNORE INTO archived_recovery(account,id,hash,body) VALUES(?1,?2,?3,?4)",
                        {account_key, id, recovery_hash(body), body});
}

// step answers whether there was a row, which is the whole result here.
std::expected<bool, std::string> conversation_exists(SqliteConnection& connection, const std::string& account_key,
                                                     const std::string& id) {
  auto select = SqliteStatement::prepare(connection, "SELECT 1 FROM conversations WHERE account=?1 AND id=?2");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key).bind(2, id);
  return select->step();
}

// Writes meta and events as a full replacement and makes the conversation live again if it was
// archived. id names the conversation written, while session_id names the legacy session whose
// baseline is recorded. They differ for a recovery copy, where the baseline must stay under the
// legacy id so that the next import finds it.
std::expected<void, std::string> write_migrated_conversation(SqliteConnection& connection,
                                                             const std::string& account_key, const std::string& id,
                                                             std::int64_t revision, const Json& meta,
                                                             const Json& events, const std::string& session_id,
                                                             const std::string& body) {
  auto meta_text = to_json_text(meta);
  if (!meta_text) return std::unexpected(meta_text.error());
  auto upsert = SqliteStatement::prepare(connection,
                                         "INSERT INTO conversations(account,id,revision,archived,meta) "
                                         "VALUES(?1,?2,?3,0,?4) ON CONFLICT(account,id) DO UPDATE SET "
                                         "revision=excluded.revision, archived=0, meta=excluded.meta");
  if (!upsert) return std::unexpected(upsert.error());
  upsert->bind(1, account_key).bind(2, id).bind(3, revision).bind(4, *meta_text);
  if (auto done = upsert->run(); !done) return done;
  // The old events go from position 0 on before the new ones are inserted from 0, so a shorter new
  // list leaves no old tail behind.
  if (auto deleted = delete_events_from(connection, account_key, id, 0); !deleted) return deleted;
  if (auto inserted = insert_events(connection, account_key, id, 0, events); !inserted) return inserted;
  return write_baseline(connection, account_key, session_id, body);
}

// Stores a copy beside its target: under the archived target's recoveries, or as a new
// live conversation that names the target it was split from.
std::expected<void, std::string> import_legacy_conversation(SqliteConnection& connection,
                                                            const std::string& account_key,
                                                            const std::string& source_id, const std::string& target_id,
                                                            bool target_archived, const Json& base, const Json& events,
                                                            const std::string& body) {
  if (target_archived) return keep_archived_recovery(connection, account_key, target_id, body);
  if (!base.is_object()) return store_error("invalid legacy body");
  // The id is derived from the account, the source id and the body, so importing the same copy
  // again meets its own row.
  const std::string new_id = legacy_recovery_id(account_key, source_id, body);
  Json meta = base;
  meta["id"] = new_id;
  meta["recoveryOriginalId"] = target_id;
  // Without its server link the copy is no longer taken for a counterpart of that server
  // conversation, and it does not carry over run or title state.
  for (const char* key : {"serverConversationId", "serverResponseId", "serverRunId", "serverTitleVersion",
                          "pendingTitle", "titleConflict"}) {
    meta.erase(key);
  }
  auto meta_text = to_json_text(meta);
  if (!meta_text) return std::unexpected(meta_text.error());
  if (auto inserted = run_with_texts(connection,
                                     "INSERT OR IGNORE INTO conversations(account,id,revision,archived,meta) "
                                     "VALUES(?1,?2,1,0,?3)",
                                     {account_key, new_id, *meta_text});
      !inserted) {
    return inserted;
  }
  // No change means the row was already there from an earlier import. Its events are left alone,
  // since inserting them again from position 0 would clash with what is stored.
  if (connection.changes() == 0) return {};
  return insert_events(connection, account_key, new_id, 0, events);
}

// A stored conversation as one value: its meta with its events under "events".
std::expected<Json, std::string> stored_conversation_value(SqliteConnection& connection,
                                                           const std::string& account_key, const std::string& id,
                                                           const std::string& meta_text) {
  // Rebuilds the shape of a legacy session, so the result can be compared directly with a session
  // or a parsed baseline.
  auto meta = parse_json_text(meta_text);
  if (!meta) return meta;
  if (!meta->is_object()) return store_error("invalid stored conversation meta");
  auto events = load_event_values(connection, account_key, id);
  if (!events) return events;
  (*meta)["events"] = std::move(*events);
  return meta;
}

// Handles one "server:" row. It stays untouched when it is not truly linked or has no local
// counterpart; otherwise it is deleted, after any content of its own has been saved.
std::expected<void, std::string> merge_server_row(SqliteConnection& connection, const std::string& account_key,
                                                  const std::string& id, const std::string& meta_text) {
  auto meta = parse_json_text(meta_text);
  if (!meta) return std::unexpected(meta.error());
  if (!is_server_linked(id, *meta)) return {};
  auto target = find_linked_conversation(connection, account_key, id, meta->at("serverConversationId").get<std::string>());
  if (!target) return std::unexpected(target.error());
  if (!*target) return {};
  auto target_meta = parse_json_text((*target)->meta);
  if (!target_meta) return std::unexpected(target_meta.error());
  auto events = load_event_values(connection, account_key, id);
  if (!events) return std::unexpected(events.error());
  // Saving comes before the deletion, and a failure to save returns early, so the row is still
  // there in that case.
  if (has_own_content(*meta, *target_meta, *events)) {
    Json body = *meta;
    body["events"] = *events;
    auto body_text = to_json_text(body);
    if (!body_text) return std::unexpected(body_text.error());
    if (auto kept = import_legacy_conversation(connection, account_key, id, (*target)->id, (*target)->archived, *meta,
                                               *events, *body_text);
        !kept) {
      return kept;
    }
  }
  if (auto deleted = delete_events_from(connection, account_key, id, 0); !deleted) return deleted;
  return run_with_texts(connection, "DELETE FROM conversations WHERE account=?1 AND id=?2", {account_key, id});
}

// One legacy session on its way into the store.
struct LegacySession {
  // Refers to the caller's session and does not copy it, so it must not outlive the array. base is
  // the session without its events, and body is the text of the whole session, as kept in the
  // baseline.
  const Json& session;
  std::string id;
  Json base;
  std::string body;
};

// Decides for each session whether to skip, store, replace or split it off. It holds references
// only, so the connection, account key and sessions must outlive it. The whole array is kept
// because a session's counterpart may stand anywhere in it, even after the session itself.
class SessionImport {
 public:
  SessionImport(SqliteConnection& connection, const std::string& account_key, const Json& sessions)
      : connection_(connection), account_key_(account_key), sessions_(sessions) {}

  // The tests run from cheapest to most specific: identical text, equal apart from volatile
  // members, linked to a local counterpart, and last a comparison with the conversation stored
  // under the same id. Malformed sessions are refused before anything is written.
  std::expected<void, std::string> run(const Json& session) {
    const Json& id = member_or_null(session, "id");
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return store_error("invalid legacy id");
    if (!member_or_null(session, "events").is_array()) return store_error("invalid legacy events");
    if (!session.is_object()) return store_error("invalid legacy body");
    Json base = session;
    base.erase("events");
    auto body = to_json_text(session);
    if (!body) return std::unexpected(body.error());
    const LegacySession legacy{session, id.get<std::string>(), std::move(base), std::move(*body)};

    auto baseline = query_optional_text(connection_, "SELECT body FROM legacy_baseline WHERE account=?1 AND id=?2",
                                        {account_key_, legacy.id});
    if (!baseline) return std::unexpected(baseline.error());
    // This text was already handled, so even a conversation that has since been changed or deleted
    // in the store is left as it is.
    if (*baseline == legacy.body) return {};
    if (*baseline) {
      // Only volatile members differ, so the baseline is renewed and the conversation stays. A
      // baseline that does not parse is no error; the session goes on to the fuller comparisons.
      if (auto value = parse_json_text(**baseline); value && equivalent_to_baseline(session, *value)) {
        return rebase(legacy);
      }
    }
    if (is_server_linked(legacy.id, session)) {
      auto handled = import_server_linked(legacy);
      if (!handled) return std::unexpected(handled.error());
      if (*handled) return {};
    }
    return import_by_id(legacy, *baseline);
  }

 private:
  // Marks the session's present text as handled without touching a conversation.
  std::expected<void, std::string> rebase(const LegacySession& legacy) {
    return write_baseline(connection_, account_key_, legacy.id, legacy.body);
  }

  // A server-linked session with a local counterpart is never stored under its own id;
  // answers false when it has none and is imported like any session.
  std::expected<bool, std::string> import_server_linked(const LegacySession& legacy) {
    const std::string server_id = legacy.session.at("serverConversationId").get<std::string>();
    auto stored_target = find_linked_conversation(connection_, account_key_, legacy.id, server_id);
    if (!stored_target) return std::unexpected(stored_target.error());
    const Json* legacy_target = find_legacy_target(sessions_, legacy.id, server_id);
    // With no counterpart in the store or in the array, this session is the only copy, so it goes
    // on under its own id.
    if (!*stored_target && legacy_target == nullptr) return false;
    Json target_meta;
    if (*stored_target) {
      auto parsed = parse_json_text((*stored_target)->meta);
      if (!parsed) return std::unexpected(parsed.error());
      target_meta = std::move(*parsed);
    } else {
      target_meta = *legacy_target;
    }
    const Json& events = legacy.session.at("events");
    if (has_own_content(legacy.session, target_meta, events)) {
      // A stored target wins over one from the array. A target known only from the array counts as
      // not archived, so the copy becomes a live conversation.
      const std::string target_id = *stored_target ? (*stored_target)->id : legacy_target->at("id").get<std::string>();
      const bool archived = *stored_target && (*stored_target)->archived;
      if (auto kept = import_legacy_conversation(connection_, account_key_, legacy.id, target_id, archived, legacy.base,
                                                 events, legacy.body);
          !kept) {
        return std::unexpected(kept.error());
      }
    }
    // Recorded even when the copy was dropped as empty, so the next import with the same text
    // stops at the baseline check.
    if (auto rebased = rebase(legacy); !rebased) return std::unexpected(rebased.error());
    return true;
  }

  // Settles a session by what is stored under its id. No row means a plain insert at revision 1.
  // An archived row is not overwritten; the session goes to its recoveries. For a live row the
  // baseline, if there is one, decides whether replacing it would lose changes.
  std::expected<void, std::string> import_by_id(const LegacySession& legacy,
                                                const std::optional<std::string>& baseline) {
    const Json& events = legacy.session.at("events");
    auto stored = read_conversation_row(connection_, account_key_, legacy.id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) {
      return write_migrated_conversation(connection_, account_key_, legacy.id, 1, legacy.base, events, legacy.id,
                                         legacy.body);
    }
    if ((*stored)->archived) {
      if (auto kept = keep_archived_recovery(connection_, account_key_, legacy.id, legacy.body); !kept) return kept;
      return rebase(legacy);
    }
    auto current = stored_conversation_value(connection_, account_key_, legacy.id, (*stored)->meta);
    if (!current) return std::unexpected(current.error());
    if (baseline) {
      auto previous = parse_json_text(*baseline);
      // The stored conversation may be replaced if it still equals the last imported body or
      // already equals the new session. If the baseline held title "a", the store holds "a" and
      // the session now says "b", "b" is written with the next revision. If the store holds "c",
      // the session becomes a separate copy.
      const bool unchanged_by_user = (previous && json_strict_equal(*previous, *current)) || json_strict_equal(*current, legacy.session);
      if (!unchanged_by_user) return import_recovery_copy(legacy);
      auto next = next_revision((*stored)->revision);
      if (!next) return std::unexpected(next.error());
      return write_migrated_conversation(connection_, account_key_, legacy.id, *next, legacy.base, events, legacy.id,
                                         legacy.body);
    }
    const Json& legacy_server = member_or_null(legacy.session, "serverConversationId");
    const Json& stored_server = member_or_null(*current, "serverConversationId");
    // Two different server ids under one local id are two conversations, so they are kept apart
    // even if the rest matches. covers_session would not notice, because it leaves that member
    // out.
    if (legacy_server.is_string() && stored_server.is_string() && legacy_server != stored_server) {
      return import_recovery_copy(legacy);
    }
    // Without a baseline there is no telling which side is newer. If the store already holds
    // everything in the session, only the baseline is written; otherwise both versions are kept.
    if (covers_session(*current, legacy.session)) return rebase(legacy);
    return import_recovery_copy(legacy);
  }

  std::expected<void, std::string> import_recovery_copy(const LegacySession& legacy) {
    const std::string new_id = legacy_recovery_id(account_key_, legacy.id, legacy.body);
    auto exists = conversation_exists(connection_, account_key_, new_id);
    if (!exists) return std::unexpected(exists.error());
    // write_migrated_conversation would overwrite an existing row, so this check protects changes
    // made to the recovery copy since it was created.
    if (*exists) return rebase(legacy);
    Json meta = legacy.base;
    meta["id"] = new_id;
    meta["recoveryOriginalId"] = legacy.id;
    return write_migrated_conversation(connection_, account_key_, new_id, 1, meta, legacy.session.at("events"), legacy.id,
                                       legacy.body);
  }

  SqliteConnection& connection_;
  const std::string& account_key_;
  const Json& sessions_;
};

// Works on a copy and removes members whose change alone should not count as a new version of the
// session.
Json without_volatile_members(const Json& value) {
  Json copy = value;
  if (!copy.is_object()) return copy;
  for (const char* key : {"updatedAt", "status", "serverResponseId", "serverRunId", "serverTitleVersion", "titleSource",
                          "backendTraceStatus", "backendTraceError"}) {
    copy.erase(key);
  }
  // An empty list and a missing one count as the same, so a session that merely gained
  // "backgroundAgents": [] still matches its baseline.
  if (is_empty_array(member_or_null(copy, "backgroundAgents"))) copy.erase("backgroundAgents");
  return copy;
}

}  // namespace

// The zero characters keep the parts apart: "a" with "bc" and "ab" with "c" would otherwise give
// the same text. A change to this layout gives new ids, and recovery copies from earlier imports
// would no longer be recognised and would be created again.
std::string legacy_recovery_id(std::string_view account_key, std::string_view source_id, std::string_view body) {
  std::string text(account_key);
  text += '\0';
  text += source_id;
  text += '\0';
  text += body;
  return "legacy-recovery-" + recovery_hash(text);
}

// Answers true unless the copy adds nothing to its target: no events beyond one trivial
// completion, the same title, no queued messages and no pending run. A model counts only if both
// sides name one and the names differ, so a copy without a modelId can still be dropped.
bool has_own_content(const Json& copy, const Json& target_meta, const Json& events) {
  const bool trivial_events =
      events.empty() || (events.size() == 1 && is_trivial_completion(events.at(0), copy));
  const Json& model = member_or_null(copy, "modelId");
  const Json& target_model = member_or_null(target_meta, "modelId");
  const Json& queued = member_or_null(copy, "queuedMessages");
  const bool holds_nothing = trivial_events &&
                             json_strict_equal(member_or_null(copy, "title"), member_or_null(target_meta, "title")) &&
                             !(model.is_string() && target_model.is_string() && model != target_model) &&
                             !(queued.is_array() && !queued.empty()) && member_or_null(copy, "pendingRun").is_null();
  return !holds_nothing;
}

// The comparison runs one way. A stored {title: "a", pinned: true} covers a session {title: "a",
// status: "x"}, because status is skipped and the extra pinned does not matter; with the sides
// swapped, pinned would be missing and the answer false. Events are compared as a whole, so one
// additional event on either side also gives false.
bool covers_session(const Json& stored, const Json& session) {
  static constexpr std::array<std::string_view, 9> kNotCompared = {
      "status",           "updatedAt",         "serverRunId",       "titleSource",         "serverResponseId",
      "backendTraceError", "serverTitleVersion", "backendTraceStatus", "serverConversationId"};
  for (const auto& item : session.items()) {
    if (std::find(kNotCompared.begin(), kNotCompared.end(), item.key()) != kNotCompared.end()) continue;
    if (!stored.is_object() || !stored.contains(item.key()) || !json_strict_equal(stored.at(item.key()), item.value())) {
      return false;
    }
  }
  return true;
}

// Unlike covers_session this works both ways: a member that only one side has makes them differ,
// unless it is volatile.
bool equivalent_to_baseline(const Json& session, const Json& baseline) {
  return json_strict_equal(without_volatile_members(session), without_volatile_members(baseline));
}

std::expected<void, std::string> merge_server_rows(SqliteConnection& connection, const std::string& account_key) {
  auto select = SqliteStatement::prepare(
      connection, "SELECT id,meta FROM conversations WHERE account=?1 AND archived=0 AND id LIKE 'server:%'");
  if (!select) return std::unexpected(select.error());
  select->bind(1, account_key);
  // The rows are collected before merging starts, because merging deletes from and inserts into
  // the table this query is still reading. Archived "server:" rows are left out by the query.
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto row = select->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto id = select->column_text(0);
    auto meta = select->column_text(1);
    if (!id || !meta) return std::unexpected(id ? meta.error() : id.error());
    rows.emplace_back(std::move(*id), std::move(*meta));
  }
  for (const auto& [id, meta] : rows) {
    if (auto merged = merge_server_row(connection, account_key, id, meta); !merged) return merged;
  }
  return {};
}

// Sessions are handled in array order and the first failure ends the run, so the sessions after it
// are not looked at.
std::expected<void, std::string> import_legacy_sessions(SqliteConnection& connection, const std::string& account_key,
                                                        const Json& sessions) {
  SessionImport import(connection, account_key, sessions);
  for (const Json& session : sessions) {
    if (auto imported = import.run(session); !imported) return imported;
  }
  return {};
}

}  // namespace kiv
