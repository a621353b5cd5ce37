#pragma once

// The conversation phases of the legacy workspace migration: folding server-linked
// rows into their local conversation, and bringing each legacy session into the store
// without ever overwriting what the user changed since the previous import. They run
// inside the caller's immediate transaction.
#include <expected>
#include <string>

#include "base/json.hpp"
#include "store/sqlite_connection.hpp"

namespace kiv {

std::expected<void, std::string> merge_server_rows(SqliteConnection& connection, const std::string& account_key);

std::expected<void, std::string> import_legacy_sessions(SqliteConnection& connection, const std::string& account_key,
                                                        const Json& sessions);

// "legacy-recovery-" and the SHA-256 of account key, NUL, source id, NUL and body text.
std::string legacy_recovery_id(std::string_view account_key, std::string_view source_id, std::string_view body);

// false when the copy holds nothing of its own beside its target (no events but a
// trivial completion, same title and model, no queue, no pending run).
bool has_own_content(const Json& copy, const Json& target_meta, const Json& events);

// Every member of the session outside the volatile list is in the stored conversation
// with an equal value.
bool covers_session(const Json& stored, const Json& session);

// Equal once the members that change without the user's doing are removed.
bool equivalent_to_baseline(const Json& session, const Json& baseline);

}  // namespace kiv
