/*
 * Turns a command into one JSON line on the sidecar's input and keeps the host state in step with
 * it. Validation runs before any lock; the rest runs under writer_mutex, so bookkeeping and lines
 * keep the same order across concurrent senders. host_mutex is taken inside it for short stretches
 * and is released before runs are cancelled or the input is written. Once the host has applied a
 * command that needs a line, the outcome of the write is recorded in the host. The other senders
 * build their command and pass it through send_harness_command.
 */
#include "harness/harness_writer.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "base/json_members.hpp"
#include "base/unicode.hpp"
#include "harness/harness_id.hpp"
#include "harness/host_outgoing.hpp"
#include "harness/host_turn_end.hpp"

namespace kiv {

namespace {

constexpr std::array<std::string_view, 11> kCommandTypes = {
    "answer",        "turn.send",     "turn.inject",     "turn.cancel",       "tool.result",        "session.start",
    "session.close", "session.select", "session.prepare", "session.state.ack", "host.control.result"};

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool is_id_member(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text && is_valid_harness_id(*text);
}

// A null pointer, a non-string and a string of white space alone all count as blank.
bool is_non_blank_text(const Json* value) {
  return value && value->is_string() && !trim_white_space(value->get_ref<const std::string&>()).empty();
}

void cancel_runs(HarnessState& state, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) state.runs->cancel_run(id);
}

// Forgets the session's live run and cancels it.
void cancel_live_run(HarnessState& state, const std::string& session_id) {
  // Taken out under the lock and cancelled after its release, so cancel_run never runs with
  // live_runs_mutex held.
  std::optional<std::string> run;
  {
    std::lock_guard lock(state.live_runs_mutex);
    if (auto found = state.live_runs.find(session_id); found != state.live_runs.end()) {
      run = std::move(found->second);
      state.live_runs.erase(found);
    }
  }
  if (run) state.runs->cancel_run(*run);
}

// Locks host_mutex itself, so the caller must not hold it.
void record_result(HarnessState& state, const Json& command, bool written) {
  std::lock_guard host(state.host_mutex);
  record_send_result(state.host, command, written);
}

}  // namespace

std::expected<void, std::string> validate_harness_command(const Json& command) {
  const std::string type = text_member_or_empty(command, "type");
  // Only session.start carries its session id inside config; the other types have it at the top
  // level.
  const Json holder = type == "session.start" ? json_member_or_null(command, "config") : Json();
  if (!is_id_member(type == "session.start" ? holder : command, "sessionId")) return fail("Invalid harness session ID");
  // Comes after the id check, so an unknown type with a bad id is reported as an invalid session
  // ID.
  if (std::ranges::find(kCommandTypes, std::string_view(type)) == kCommandTypes.end()) {
    return fail("Unknown harness command");
  }
  if (type == "turn.send" || type == "turn.inject") {
    if (!is_id_member(command, "runId") || !is_non_blank_text(json_member(command, "prompt"))) {
      return fail("Invalid harness turn");
    }
  }
  if (type == "turn.inject" && !is_id_member(command, "messageId")) return fail("Invalid injected message ID");
  if (type == "session.prepare") {
    const Json* token = json_member(command, "sessionToken");
    // The token is optional, but one that is present must be text with more than white space.
    if (token && !is_non_blank_text(token)) return fail("Invalid harness session token");
  }
  return {};
}

std::expected<void, std::string> send_harness_command(HarnessState& state, Json command) {
  if (auto valid = validate_harness_command(command); !valid) return valid;
  const std::string type = text_member_or_empty(command, "type");
  const std::string session_id = text_member_or_empty(command, "sessionId");
  if (state.add_log_secret) {
    const Json& holder = type == "session.start" ? json_member_or_null(command, "config") : command;
    // Registered before the write, so the log knows the secret before the sidecar receives it.
    if (const std::string* token = json_text_member(holder, "sessionToken")) state.add_log_secret(*token);
  }

  // The lock order is writer_mutex, then host_mutex; taking them the other way round elsewhere
  // could deadlock.
  std::lock_guard writer(state.writer_mutex);
  {
    std::lock_guard host(state.host_mutex);
    // Precedes check_command_session, so the check reads the command as this call leaves it.
    rebase_background_command(state.host, command);
  }
  {
    std::lock_guard host(state.host_mutex);
    if (auto refusal = check_command_session(state.host, command)) return std::unexpected(std::move(*refusal));
  }
  if (type == "session.close") {
    std::vector<std::string> ids;
    {
      std::lock_guard host(state.host_mutex);
      ids = close_session_turn(state.host, session_id, true);
    }
    // Happens before the input is checked, so the runs are cancelled even when the sidecar is
    // unavailable.
    cancel_runs(state, ids);
    cancel_live_run(state, session_id);
  }
  if (!state.sidecar_input) return fail(kSidecarUnavailable);
  {
    std::lock_guard host(state.host_mutex);
    auto applied = apply_outgoing_command(state.host, command);
    if (!applied) return std::unexpected(std::move(applied.error()));
    // False means there is no line to write: the caller gets success and live_runs stays as it
    // was.
    if (!*applied) return {};
  }
  if (type == "turn.send") {
    std::lock_guard lock(state.live_runs_mutex);
    // Stored before the write, so a cancel that arrives while the pipe blocks can already find the
    // run.
    state.live_runs[session_id] = text_member_or_empty(command, "runId");
  }
  // Line feeds inside strings are escaped, which keeps the command on one line; invalid UTF-8 is
  // replaced, where the default handler would throw.
  const std::string line = command.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (line.size() > kMaxCommandLineBytes) {
    // The host has already applied the command, so it must be told that nothing was written.
    record_result(state, command, false);
    return fail("Harness command exceeds line limit");
  }
  auto written = state.sidecar_input(line);
  record_result(state, command, written.has_value());
  return written;
}

std::expected<void, std::string> send_turn_cancel(HarnessState& state, const std::string& session_id) {
  std::vector<std::string> ids;
  {
    // Runs without writer_mutex, so the turn and its runs end even while another command blocks on
    // the pipe; only the final write has to wait its turn.
    std::lock_guard host(state.host_mutex);
    ids = close_session_turn(state.host, session_id, false);
  }
  cancel_runs(state, ids);
  cancel_live_run(state, session_id);
  return send_harness_command(state, Json{{"sessionId", session_id}, {"type", "turn.cancel"}});
}

std::expected<void, std::string> send_prepared_harness_command(HarnessState& state, Json command) {
  return send_harness_command(state, std::move(command));
}

std::expected<void, std::string> send_claimed_answer(HarnessState& state, const std::string& session_id,
                                                     std::uint64_t generation, const std::string& request_id,
                                                     std::uint64_t claim_epoch, const std::string& answer) {
  return send_harness_command(state, Json{{"type", "answer"},
                                          {"sessionId", session_id},
                                          {"generation", generation},
                                          {"requestId", request_id},
                                          {"claimEpoch", claim_epoch},
                                          {"answer", answer}});
}

}  // namespace kiv
