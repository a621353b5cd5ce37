#pragma once

// The harness commands behind a recording window shell, with the sidecar's input replaced
// by a recorder of the lines the writer would send, so a test reads what each call wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "files/app_services.hpp"
#include "harness/commands.hpp"
#include "harness/harness_state.hpp"
#include "harness/host_ingest.hpp"
#include "support/command_call.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

class PageEvents : public ShellPort {
 public:
  void emit_to_all_pages(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, Json::parse(payload));
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {}

  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

class HarnessCommandTest : public ::testing::Test {
 protected:
  HarnessCommandTest() {
    register_harness_commands(registry_);
    register_harness_state(app_);
    state().sidecar_input = [this](std::string_view line) -> std::expected<void, std::string> {
      std::lock_guard lock(lines_mutex_);
      lines_.push_back(Json::parse(line));
      return {};
    };
    state().start_sidecar = [](std::optional<std::string>) -> std::expected<void, std::string> { return {}; };
    setenv("KIV_AE_BRIDGE_DIR", (home_.root() / "bridge").c_str(), 1);
    std::filesystem::create_directories(home_.root() / "resources/KivSkills");
    EXPECT_TRUE(init_kiv_files_state(app_));
  }
  ~HarnessCommandTest() override { unsetenv("KIV_AE_BRIDGE_DIR"); }

  // Starts session "s" through the page command.
  void start(Json config = Json::object()) {
    config["sessionId"] = "s";
    ASSERT_EQ(outcome("harness_start_session", {{"config", config}}), "null");
  }

  // Feeds one sidecar event of session "s" at its current generation, as the reader does.
  std::optional<Json> sidecar_event(const std::string& type, Json payload, Json extra = Json::object()) {
    std::lock_guard host(state().host_mutex);
    Json event = {{"sessionId", "s"}, {"type", type}, {"payload", std::move(payload)},
                  {"generation", state().host.sessions.at("s").generation}};
    for (auto& [key, value] : extra.items()) event[key] = value;
    return ingest_sidecar_event(state().host, std::move(event), state().host.sidecar_epoch);
  }

  HarnessRequest request(const std::string& id) {
    std::lock_guard host(state().host_mutex);
    return state().host.sessions.at("s").requests.at(id);
  }

  HarnessState& state() { return *app_.state<HarnessState>(); }

  CommandResult call(std::string_view name, Json args = Json::object()) {
    return call_command_body(app_, registry_, name, args);
  }

  // "null" for a success answering null, else the value's text or the error text.
  std::string outcome(std::string_view name, Json args) {
    const CommandResult result = call(name, std::move(args));
    if (!result) return result.error().is_string() ? result.error().get<std::string>() : result.error().dump();
    return result->dump();
  }

  std::vector<Json> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  std::vector<Json> take_lines() {
    std::lock_guard lock(lines_mutex_);
    return std::exchange(lines_, {});
  }

  ScopedTempHome home_;
  std::shared_ptr<PageEvents> shell_ = std::make_shared<PageEvents>();
  AppHandle app_{home_.root() / "resources", shell_, 2};
  CommandRegistry registry_;
  std::mutex lines_mutex_;
  std::vector<Json> lines_;
};

}  // namespace kiv::testing
