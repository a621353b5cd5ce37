#pragma once

// The harness page commands driven against the shared fake sidecar as a real child: the
// per-user files of a temporary home, the command bodies as the dispatcher runs them,
// and the lines the fake read, taken in order.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.hpp"
#include "files/app_services.hpp"
#include "harness/commands.hpp"
#include "harness/host_ingest.hpp"
#include "sidecar_fixture.hpp"

namespace kiv::testing {

class HarnessCommandTest : public SidecarTest {
 protected:
  HarnessCommandTest() {
    register_harness_commands(registry_);
    env_.set("KIV_AE_BRIDGE_DIR", (dir_.path() / "bridge").string());
    std::filesystem::create_directories(resources() / "resources/KivSkills");
    EXPECT_TRUE(init_kiv_files_state(app_));
  }

  SidecarSupervisor& state() { return *supervisor_; }

  CommandResult call(std::string_view name, Json args = Json::object()) {
    const CommandBody* body = registry_.find(name);
    if (body == nullptr) throw std::runtime_error("undefined command");
    if (body->kind != BodyKind::async) return std::get<SyncBody>(body->body)(app_, args);
    return asio::co_spawn(app_.executor(), std::get<AsyncBody>(body->body)(app_, args), asio::use_future).get();
  }

  // "null" for a success answering null, else the value's text or the error text.
  std::string outcome(std::string_view name, Json args) {
    const CommandResult result = call(name, std::move(args));
    if (!result) return result.error().is_string() ? result.error().get<std::string>() : result.error().dump();
    return result->dump();
  }

  // Starts session "s" through the page command and waits for its session.ready.
  void start(Json config = Json::object()) {
    config["sessionId"] = "s";
    ASSERT_EQ(outcome("harness_start_session", {{"config", config}}), "null");
    ASSERT_TRUE(shell_->wait_for_event([](const Json& e) { return e.value("type", "") == "session.ready"; }));
  }

  // The lines the page's calls wrote since the last take, in order. The reader's own
  // acknowledgements of host sessions' states are left out. A marker line (a select of a
  // session of its own) is written last and waited for, so a line a call wrote cannot
  // arrive later.
  std::vector<Json> take_lines() {
    EXPECT_TRUE(send(Json{{"sessionId", "take-marker"}, {"type", "session.select"}}).has_value());
    std::vector<Json> lines;
    EXPECT_TRUE(wait_until([&] {
      lines.clear();
      for (Json& line : recorded_commands()) {
        if (line.value("type", "") != "session.state.ack") lines.push_back(std::move(line));
      }
      return lines.size() > taken_ && lines.back().value("sessionId", "") == "take-marker";
    }));
    if (lines.size() <= taken_) return {};
    std::vector<Json> fresh(lines.begin() + static_cast<std::ptrdiff_t>(taken_), lines.end() - 1);
    taken_ = lines.size();
    return fresh;
  }

  // Feeds one sidecar event of session "s" at its current generation, as the reader does.
  std::optional<Json> sidecar_event(const std::string& type, Json payload, Json extra = Json::object()) {
    std::lock_guard host(state().host_mutex);
    Json event = {{"sessionId", "s"}, {"type", type}, {"payload", std::move(payload)},
                  {"generation", state().host.sessions.at("s").generation}};
    for (auto& [key, value] : extra.items()) event[key] = value;
    return ingest_sidecar_event(state().host, std::move(event), state().host.sidecar_epoch);
  }

  std::uint64_t generation() {
    std::lock_guard host(state().host_mutex);
    return state().host.sessions.at("s").generation;
  }

  HarnessRequest request(const std::string& id) {
    std::lock_guard host(state().host_mutex);
    return state().host.sessions.at("s").requests.at(id);
  }

  CommandRegistry registry_;
  std::size_t taken_ = 0;
};

}  // namespace kiv::testing
