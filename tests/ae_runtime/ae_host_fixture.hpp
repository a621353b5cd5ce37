/*
 * Gives each test its own home, host process and optional emulator. The constructor sets the
 * environment and writes the fixture and control files; start() then launches the processes.
 * Commands reach the host through invoke and run_tool, while the emulator is steered through
 * control.json and observed through ae-record.txt. start() has to come before invoke, run_tool or
 * panel_connected, because they dereference host_.
 */
#pragma once

// kiv_dev_host with the shipped Kiv Runtime as its runtime and, when a test wants one, the
// After Effects emulator running the shipped panel against it, all in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

class AeEmulatorHost : public ::testing::Test {
 protected:
  AeEmulatorHost() {
    const std::filesystem::path staged = std::filesystem::path(dev_host_binary()).parent_path() / "resources/KivTools";
    panel_dir_ = staged / "ae-cep-extension";
    user_data_ = home_.root() / "ae-user-data";
    bridge_dir_ = user_data_ / "Kiv/Dorvane_Bridge";
    project_dir_ = home_.root() / "work";
    std::filesystem::create_directories(project_dir_);
    // The environment is set before start() creates the host, since a process receives its
    // environment at launch.
    env_.set("KIV_AE_MCP_SERVER_ROOT", (staged / "ae-mcp-server").string());
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_AE_BRIDGE_DIR", bridge_dir_.string());
    Json fixture = Json::parse(std::ifstream(std::filesystem::path(KIV_AE_EMULATOR).parent_path() / "fixture.json"));
    // Points the emulated project into the temporary home, so its files stay out of the source
    // tree.
    fixture["project"]["path"] = (project_dir_ / "shot.aep").string();
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(home_.root() / "fixture.json") << fixture.dump();
    set_control(Json::object());
  }

  // Starts the host, and the emulator with these switches unless `emulator` is false.
  void start(bool emulator = true, const std::vector<std::string>& switches = {}) {
    host_ = std::make_unique<DevHostProcess>();
    host_->read_banner();
    if (!emulator) return;
    std::vector<std::string> args = {KIV_TEST_NODE,    KIV_AE_EMULATOR,
                                     "--panel",        panel_dir_.string(),
                                     "--fixture",      (home_.root() / "fixture.json").string(),
                                     "--user-data",    user_data_.string(),
                                     "--record",       (home_.root() / "ae-record.txt").string(),
                                     "--control",      (home_.root() / "control.json").string()};
    args.insert(args.end(), switches.begin(), switches.end());
    emulator_ = std::make_unique<ChildProcess>(args);
  }

  // Returns just the "value" member; a test that expects a command error calls invoke_command and
  // reads "error".
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return invoke_command(*host_, cmd, args)["value"];
  }

  // extra is merged beside toolName and arguments, not into the arguments; timeoutSeconds,
  // localRunId and idempotencyKey go there.
  Json run_tool(const std::string& tool, const Json& arguments, const Json& extra = Json::object()) {
    Json request = {{"toolName", tool}, {"arguments", arguments}};
    request.update(extra);
    return invoke("execute_mcp_agent_tool", {{"request", request}});
  }

  // Writes a temporary file and renames it over the old one, so a reader sees either the old or
  // the new control file, never half of one.
  void set_control(const Json& control) {
    const auto temporary = home_.root() / "control.json.tmp";
    std::ofstream(temporary) << control.dump();
    std::filesystem::rename(temporary, home_.root() / "control.json");
  }

  // Events the emulator recorded, in order.
  std::vector<Json> emulator_events(const std::string& kind) {
    std::vector<Json> found;
    std::ifstream in(home_.root() / "ae-record.txt");
    std::string line;
    while (std::getline(in, line)) {
      // The emulator may still be writing the last line, so text that does not parse is skipped
      // instead of throwing.
      const Json event = Json::parse(line, nullptr, false);
      if (!event.is_discarded() && event["event"] == kind) found.push_back(event);
    }
    return found;
  }

  // The limit is checked between attempts, so a slow condition can run past it.
  template <typename Condition>
  static bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  bool panel_connected() {
    return eventually([&] { return invoke("get_kiv_runtime_status", {{"healthOnly", true}})["panelConnected"] == true; });
  }

  // Members are destroyed in reverse order: the emulator, then the host, and the environment and
  // home last.
  ScopedTempHome home_;
  ScopedEnv env_;
  std::filesystem::path panel_dir_;
  std::filesystem::path user_data_;
  std::filesystem::path bridge_dir_;
  std::filesystem::path project_dir_;
  std::unique_ptr<DevHostProcess> host_;
  std::unique_ptr<ChildProcess> emulator_;
};

}  // namespace kiv::testing
