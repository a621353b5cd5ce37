#pragma once

// Host requests carried out in-process against real peers: the shared fake sidecar (for
// the session the requests belong to), the SDK fake runtime, the loopback Kiv-Server and
// doubles of the core-tool, craft-store and media services. Time bounds are shortened.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "agent/agent_tool_services.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "harness/host_request_execution.hpp"
#include "harness_command_fixture.hpp"
#include "runtime/fake_runtime.hpp"

namespace kiv::testing {

// A fake runtime tool behaviour answering this envelope.
inline Json structured(Json envelope) { return Json{{"structured", std::move(envelope)}}; }

class AgentHostTest : public HarnessCommandTest {
 protected:
  AgentHostTest() {
    services_ = agent_tool_services(app_);
    services_->timing = {.craft_consultation = 1500ms, .craft_composition_read = 400ms, .craft_request = 1000ms,
                         .media_deadline_margin = 250ms};
    supervisor_->timing.auth_refresh_wait = 500ms;
    run_id_ = "run-" + std::to_string(next_run_++) + "-" + std::to_string(::getpid());
  }
  ~AgentHostTest() override {
    if (runtime_) shutdown_runtime_sidecar(*runtime_);
  }

  // The SDK fake as the application's runtime.
  void use_runtime(const Json& scenario) {
    fake_.emplace("sdk", scenario);
    RuntimeSidecarConfig config;
    config.deadline_grace = 1s;
    runtime_ = fake_runtime_sidecar(*fake_, config);
    app_.manage<RuntimeSidecar>(runtime_);
  }

  // The tools/call messages the fake runtime received, by tool name.
  std::vector<Json> runtime_calls(const std::string& tool) {
    std::vector<Json> calls;
    if (!fake_) return calls;
    for (const auto& record : fake_->records()) {
      if (record.value("event", "") != "message") continue;
      const Json& message = record["message"];
      if (message.value("method", "") == "tools/call" && message["params"].value("name", "") == tool) {
        calls.push_back(message);
      }
    }
    return calls;
  }

  Json host_event(Json payload, std::string type = "tool.invoke") {
    return Json{{"type", std::move(type)},
                {"sessionId", "s"},
                {"runId", run_id_},
                {"generation", generation()},
                {"payload", std::move(payload)}};
  }

  HostRequestOutcome execute(Json event, Json config = Json::object()) {
    return asio::co_spawn(app_.executor(), execute_agent_host_request(app_, std::move(event), std::move(config)),
                          asio::use_future)
        .get();
  }

  // Answers the next page request for a fresh token with `answer` (none: leave it).
  void answer_next_auth_refresh(const Json& answer) {
    std::string id;
    ASSERT_TRUE(shell_->wait_for_event([&](const Json& e) {
      if (e.value("type", "") != "host.control" || e["payload"].value("kind", "") != "auth.refresh") return false;
      id = e["payload"].value("controlId", "");
      return !answered_.contains(id);
    }));
    answered_.insert(id);
    std::optional<PendingUiRequest> waiter;
    ASSERT_TRUE(wait_until([&] { return (waiter = supervisor_->pending_ui_controls.take({"s", id})).has_value(); }));
    waiter->send(answer);
  }

  static inline std::atomic<int> next_run_{1};
  std::shared_ptr<AgentToolServices> services_;
  std::optional<FakeRuntime> fake_;
  std::shared_ptr<RuntimeSidecar> runtime_;
  std::string run_id_;
  std::set<std::string> answered_;
};

}  // namespace kiv::testing
