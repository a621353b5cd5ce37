/*
 * Checks, registers and writes commands one at a time. send_harness_command validates the shape of
 * a command, then holds the writer lock to the end, so that host-state changes and lines on the
 * pipe keep the same order. Under that lock the host state may adjust, refuse or absorb the
 * command before it is serialized, and the outcome of the write is recorded afterwards. The host,
 * process and live-run locks are taken one after another here, each released before the next and
 * before the pipe write.
 */
#include "harness/command_writer.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "base/json_members.hpp"
#include "base/unicode.hpp"
#include "harness/harness_id.hpp"
#include "harness/host_outgoing.hpp"
#include "harness/host_turn_end.hpp"
#include "platform/fd_write.hpp"
#include "platform/os_error.hpp"

namespace kiv {

namespace {

// A type must be listed here to be sent at all; a new command also needs its own rules in
// validate_harness_command if it carries more than a session ID.
constexpr std::array<std::string_view, 11> kCommandTypes = {
    "answer",         "turn.send",     "turn.inject",    "turn.cancel",       "tool.result",        "session.start",
    "session.close",  "session.select", "session.prepare", "session.state.ack", "host.control.result"};

bool id_member_is_valid(const Json& object, std::string_view key) {
  const std::string* id = json_text_member(object, key);
  return id && is_valid_harness_id(*id);
}

bool has_visible_text(const Json& command, std::string_view key) {
  const std::string* text = json_text_member(command, key);
  return text && !trim_white_space(*text).empty();
}

// The session token a command carries: its own, or the one inside its output.
std::optional<std::string> carried_session_token(const Json& command) {
  if (const std::string* token = json_text_member(command, "sessionToken")) return *token;
  const Json* output = json_member(command, "output");
  if (const std::string* token = output ? json_text_member(*output, "sessionToken") : nullptr) return *token;
  return std::nullopt;
}

// Ends the session's turn and cancels every run it owned, and the session's live run.
void cancel_session_runs(SidecarSupervisor& supervisor, const std::string& session_id, bool closed) {
  {
    std::lock_guard lock(supervisor.host_mutex);
    for (const auto& run_id : close_session_turn(supervisor.host, session_id, closed)) {
      supervisor.runs->cancel_run(run_id);
    }
  }
  std::lock_guard lock(supervisor.live_runs_mutex);
  if (const auto found = supervisor.live_runs.find(session_id); found != supervisor.live_runs.end()) {
    supervisor.runs->cancel_run(found->second);
    supervisor.live_runs.erase(found);
  }
}

// The stdin of a live child, or none.
std::shared_ptr<SidecarStdin> live_stdin(SidecarSupervisor& supervisor) {
  std::lock_guard lock(supervisor.process_mutex);
  // The shared pointer returned below keeps the pipe object alive after the process lock is
  // released, even if the supervisor drops the process meanwhile.
  if (!supervisor.process || !*supervisor.process->alive) return nullptr;
  return supervisor.process->stdin_pipe;
}

void record_result(SidecarSupervisor& supervisor, const Json& command, bool written) {
  std::lock_guard lock(supervisor.host_mutex);
  record_send_result(supervisor.host, command, written);
}

}  // namespace

std::optional<std::string> validate_harness_command(const Json& command) {
  const std::string type = text_member_or_empty(command, "type");
  const Json* config = json_member(command, "config");
  // session.start carries its session ID inside config, the other types at the top level. This
  // runs before the type check, so an unknown type without a valid ID is reported as an invalid
  // session ID.
  const bool session_valid = type == "session.start" ? config && id_member_is_valid(*config, "sessionId")
                                                     : id_member_is_valid(command, "sessionId");
  if (!session_valid) return "Invalid harness session ID";
  if (std::find(kCommandTypes.begin(), kCommandTypes.end(), type) == kCommandTypes.end()) {
    return "Unknown harness command";
  }
  if ((type == "turn.send" || type == "turn.inject") &&
      (!id_member_is_valid(command, "runId") || !has_visible_text(command, "prompt"))) {
    return "Invalid harness turn";
  }
  if (type == "turn.inject" && !id_member_is_valid(command, "messageId")) return "Invalid injected message ID";
  // The token may be left out, but once the key is present, blank or non-text values are refused.
  if (type == "session.prepare" && command.contains("sessionToken") && !has_visible_text(command, "sessionToken")) {
    return "Invalid harness session token";
  }
  return std::nullopt;
}

std::expected<void, std::string> send_harness_command(SidecarSupervisor& supervisor, Json command) {
  if (auto invalid = validate_harness_command(command)) return std::unexpected(std::move(*invalid));
  {
    // The token joins known_secrets before the command goes any further, so it is listed there
    // even if the command is refused later.
    std::lock_guard lock(supervisor.log->mutex);
    push_unique_string(supervisor.log->known_secrets, carried_session_token(command));
  }
  std::lock_guard writer(supervisor.writer_mutex);
  const std::string type = text_member_or_empty(command, "type");
  {
    std::lock_guard lock(supervisor.host_mutex);
    rebase_background_command(supervisor.host, command);
    if (auto refused = check_command_session(supervisor.host, command)) return std::unexpected(std::move(*refused));
  }
  const std::string session_id = text_member_or_empty(command, "sessionId");
  // Runs are cancelled before the sidecar is looked up, so closing a session ends them even when
  // no child is alive to be told.
  if (type == "session.close") cancel_session_runs(supervisor, session_id, true);

  const std::shared_ptr<SidecarStdin> input = live_stdin(supervisor);
  if (!input) return std::unexpected(std::string(kSidecarUnavailable));
  {
    std::lock_guard lock(supervisor.host_mutex);
    auto write = apply_outgoing_command(supervisor.host, command);
    if (!write) return std::unexpected(std::move(write.error()));
    // The host state can absorb a command that needs no line; that counts as success.
    if (!*write) return {};
  }
  if (type == "turn.send") {
    std::lock_guard lock(supervisor.live_runs_mutex);
    // The map holds one run per session: a later turn.send replaces the entry that
    // cancel_session_runs would cancel.
    supervisor.live_runs[session_id] = text_member_or_empty(command, "runId");
  }
  std::string line;
  try {
    line = command.dump();
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // The limit counts the JSON without its newline: 33,554,432 bytes pass, one more is refused. The
  // refusal is recorded as an unsuccessful send because apply_outgoing_command has already run for
  // this command.
  if (line.size() > kHarnessCommandLimit) {
    record_result(supervisor, command, false);
    return std::unexpected(std::string(kCommandTooLong));
  }
  line += '\n';
  // Only the writer lock is held here: a sidecar that stops reading blocks other writers,
  // never the supervisor, the exit handling or the shut-down, whose kill fails this write.
  const auto written = write_all_to_fd(input->fd.get(), line);
  record_result(supervisor, command, written.has_value());
  if (!written) return std::unexpected(os_error_text(written.error()));
  return {};
}

std::expected<void, std::string> send_turn_cancel(SidecarSupervisor& supervisor, std::string_view session_id) {
  // Cancelling comes first, so the desktop's runs stop even if the line cannot be written. The
  // false flag ends the turn without marking the session closed, unlike session.close.
  cancel_session_runs(supervisor, std::string(session_id), false);
  return send_harness_command(supervisor, Json{{"sessionId", session_id}, {"type", "turn.cancel"}});
}

}  // namespace kiv
