#pragma once

// A host state driven like the sidecar and the writer drive it: commands go through the
// writer's bookkeeping steps, events through ingestion with the current reader epoch, on
// a clock the test moves.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "harness/host_ingest.hpp"
#include "harness/host_outgoing.hpp"
#include "harness/host_state.hpp"
#include "harness/host_turn_end.hpp"

namespace kiv::testing {

struct HostScript {
  std::uint64_t now = 1'000'000;
  HarnessHost host;

  HostScript() { host.clock = [this] { return now; }; }

  // The writer's steps for one command: rebase, check, apply and, when written, the
  // send result. Returns the refusal text, "skipped" for a silent drop, or "written".
  std::string send(Json command, bool write_succeeds = true) {
    rebase_background_command(host, command);
    if (auto refusal = check_command_session(host, command)) return *refusal;
    auto applied = apply_outgoing_command(host, command);
    if (!applied) return applied.error();
    if (!*applied) return "skipped";
    last_written = command;
    record_send_result(host, command, write_succeeds);
    return "written";
  }

  std::string start(const std::string& session_id, Json config = Json::object()) {
    config["sessionId"] = session_id;
    return send(Json{{"type", "session.start"}, {"config", std::move(config)}});
  }

  HarnessHostSession& session(const std::string& id) { return host.sessions.at(id); }
  std::uint64_t generation(const std::string& id) { return session(id).generation; }

  // An event of the session's current generation unless the event names its own.
  std::optional<Json> event(const std::string& session_id, const std::string& type, Json payload = Json::object(),
                            Json extra = Json::object()) {
    Json event = {{"sessionId", session_id}, {"type", type}, {"payload", std::move(payload)}};
    if (host.sessions.contains(session_id)) event["generation"] = generation(session_id);
    for (auto& [key, value] : extra.items()) event[key] = value;
    return ingest_sidecar_event(host, std::move(event), host.sidecar_epoch);
  }

  std::optional<Json> invoke(const std::string& session_id, const std::string& request_id, Json payload = {},
                             Json extra = Json::object()) {
    if (!payload.is_object()) payload = Json::object();
    payload["requestId"] = request_id;
    if (!payload.contains("toolName")) payload["toolName"] = "some_tool";
    return event(session_id, "tool.invoke", std::move(payload), std::move(extra));
  }

  HarnessRequest& request(const std::string& session_id, const std::string& request_id) {
    return session(session_id).requests.at(request_id);
  }

  Json last_written;
};

}  // namespace kiv::testing
