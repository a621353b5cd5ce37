/*
 * Runs the host's After Effects panel and runtime commands against a fake runtime whose tools and
 * replies come from a scenario file. The fixture first lays out a shipped panel, an older
 * installed one and the environment, then starts the host, which refreshes the panel before it
 * starts the runtime. Tests judge a command by its answer and by two files written meanwhile: the
 * host's standard error and the record of messages the fake received. The record is what shows
 * that a refused tool call did not reach the runtime.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/panel_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The development host with a shipped panel among its resources, an older copy of the
// panel installed, and the fake runtime as its Kiv Runtime; its standard error goes to a
// file.
class DevHostRuntimeCommands : public ::testing::Test {
 protected:
  DevHostRuntimeCommands() {
    const fs::path resources = home_.root() / "program";
    testing::write_shipped_panel(resources);
    installed_ = home_.root() / "home/AppData/Roaming/Adobe/CEP/extensions/com.dorvane.bundle";
    testing::write_fixture_panel(installed_);
    // The fixture panel is installed whole and then its main.js is replaced, so that its version
    // reads 0.9 and start-up finds something to refresh.
    testing::write_text_file(installed_ / "main.js", "const CEP_BRIDGE_VERSION = \"0.9\";\n");
    // kiv_private_probe is internal by the catalogue's mark alone.
    const Json internal_tool = {{"name", "kiv_private_probe"}, {"_meta", {{"kiv", {{"internal", true}}}}}};
    // One catalogue page lists two tools, find_layer and the internal probe, and "tools" holds the
    // replies to calls by name. kiv_reference_layers answers with null data and the snapshot with
    // no data at all, which decides the values expected in the first test.
    const Json scenario{{"pages", Json::array({Json{{"tools", Json::array({Json{{"name", "find_layer"}}, internal_tool})}}})},
                        {"tools", {{"kiv_private_probe", {{"structured", {{"ok", true}}}}},
                                   {"kiv_reference_layers", {{"structured", {{"ok", true}, {"data", nullptr}}}}},
                                   {"kiv_reference_snapshot", {{"structured", {{"ok", true}}}}},
                                   {"kiv_reference_resolve", {{"structured", {{"ok", true}}}}}}}};
    std::ofstream(home_.root() / "scenario.json") << scenario.dump();
    stderr_path_ = home_.root() / "stderr.txt";
    env_.set("KIV_AE_MCP_SERVER_ROOT", std::string(KIV_FAKES_DIR) + "/runtime/sdk");
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_FAKE_RUNTIME_SCENARIO", (home_.root() / "scenario.json").string());
    env_.set("KIV_FAKE_RUNTIME_RECORD", (home_.root() / "record.txt").string());
    env_.set("KIV_TEST_RESOURCES", resources.string());
    env_.set("KIV_TEST_STDERR", stderr_path_.string());
    // With sh -c the word after the script becomes $0, so "$@" is exactly the host's command line.
    // exec replaces the shell, so the process started is the host itself and a signal reaches it
    // directly. The paths go through the environment, where spaces or quotes in them do not
    // matter.
    host_ = std::make_unique<testing::DevHostProcess>(testing::DevHostProcess::Wrapper{
        {"/bin/sh", "-c", "exec \"$@\" --resource-dir \"$KIV_TEST_RESOURCES\" 2>\"$KIV_TEST_STDERR\"", "sh"}});
    host_->read_banner();
  }

  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return testing::invoke_command(*host_, cmd, args);
  }

  // The tools/call messages the fake runtime received, in order.
  std::vector<Json> tool_calls() {
    std::vector<Json> calls;
    std::ifstream in(home_.root() / "record.txt");
    std::string line;
    while (std::getline(in, line)) {
      const Json record = Json::parse(line);
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/call") {
        calls.push_back(record["message"]["params"]);
      }
    }
    return calls;
  }

  // The file is read again from the start on each try, because the host may still be writing it.
  // The newline is part of the search, so a line cut off midway does not match.
  bool stderr_has(const std::string& line, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(stderr_path_);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find(line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  testing::ScopedTempHome home_;
  testing::ScopedEnv env_;
  fs::path installed_;
  fs::path stderr_path_;
  std::unique_ptr<testing::DevHostProcess> host_;
};

TEST_F(DevHostRuntimeCommands, StartUpRepairsThePanelAndEveryRuntimeCommandAnswers) {
  // The refresh happens during start-up, so the status is asked for only after the log line;
  // earlier it could still show version 0.9.
  ASSERT_TRUE(stderr_has("Kiv: refreshed the installed AE panel before starting the runtime.", 60s));
  const Json status = invoke("get_ae_cep_extension_status");
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["installedHealthy"], true);
  EXPECT_EQ(status["value"]["installedVersion"], testing::kFixturePanelVersion);

  const Json runtime = invoke("get_kiv_runtime_status");
  ASSERT_EQ(runtime["ok"], true) << runtime.dump();
  EXPECT_EQ(runtime["value"]["runtimePhase"], "running");
  EXPECT_EQ(runtime["value"]["panelConnected"], true);

  const Json probe = invoke("runtime_helper_probe", {{"request", {{"command", "probe-ae"}}}});
  EXPECT_EQ(probe["value"]["ok"], true) << probe.dump();
  const Json tools = invoke("list_mcp_agent_tools");
  ASSERT_EQ(tools["ok"], true) << tools.dump();
  // The catalogue holds two tools; the internal one is left out of the count.
  EXPECT_EQ(tools["value"]["toolCount"], 1);
  EXPECT_EQ(tools["value"]["cepExtensionPath"], (home_.root() / "program/resources/KivTools/ae-cep-extension").string());
  EXPECT_EQ(invoke("ae_reference_resolve", {{"request", {{"toolName", "x"}}}})["value"]["ok"], true);
  // The fake's data is null here, so Main can only come from the compName of the request.
  EXPECT_EQ(invoke("ae_reference_layers", {{"request", {{"compName", "Main"}}}})["value"]["selectedCompName"], "Main");
  EXPECT_EQ(invoke("ae_reference_snapshot", {{"request", Json::object()}})["value"]["source"], "none");
  const Json app = invoke("get_app_status");
  EXPECT_EQ(app["value"]["app"], "Kiv") << app.dump();

  const Json removed = invoke("uninstall_ae_cep_extension");
  EXPECT_EQ(removed["value"]["action"], "uninstalled") << removed.dump();
  EXPECT_FALSE(fs::exists(installed_));
  const Json installed = invoke("install_ae_cep_extension");
  EXPECT_EQ(installed["value"]["action"], "installed") << installed.dump();
  EXPECT_TRUE(fs::exists(installed_ / "host/util/layers.jsx"));
}

TEST_F(DevHostRuntimeCommands, AgentToolRunsTheModelVisibleCall) {
  // An internal tool is refused without reaching the runtime.
  const Json internal = invoke("execute_mcp_agent_tool", {{"request", {{"toolName", " kiv_reference_snapshot "}}}});
  // There are two levels of ok: the outer one says that the command was carried out, the inner one
  // whether the tool call succeeded. A refusal therefore has true outside and false inside. The
  // name is trimmed before the internal check, or the padding would let it through.
  ASSERT_EQ(internal["ok"], true) << internal.dump();
  EXPECT_EQ(internal["value"]["ok"], false);
  EXPECT_EQ(internal["value"]["toolName"], "kiv_reference_snapshot");
  EXPECT_EQ(internal["value"]["result"]["error"]["code"], "UNKNOWN_TOOL");
  EXPECT_EQ(internal["value"]["result"]["execution"]["outcome"], "not_started");

  // A padded name runs the tool under its trimmed name; the runtime answers for a tool it
  // does not know itself.
  const Json padded = invoke("execute_mcp_agent_tool", {{"request", {{"toolName", "  list_comps  "}}}});
  EXPECT_EQ(padded["value"]["toolName"], "list_comps") << padded.dump();
  const Json blank = invoke("execute_mcp_agent_tool", {{"request", {{"toolName", " \t "}}}});
  EXPECT_EQ(blank["value"]["ok"], false) << blank.dump();
  EXPECT_EQ(blank["value"]["toolName"], "");
  EXPECT_EQ(blank["value"]["result"]["error"]["code"], "INVALID_TOOL_ARGUMENTS");

  // A cancelled run's call is not sent.
  ASSERT_EQ(invoke("cancel_agent_run", {{"localRunId", "run-agent-cancel"}})["ok"], true);
  // The run was cancelled before any call was made in its name, so the host has to remember the id
  // for calls still to come.
  const Json cancelled = invoke("execute_mcp_agent_tool",
                                {{"request", {{"toolName", "find_layer"}, {"localRunId", "run-agent-cancel"}}}});
  EXPECT_EQ(cancelled["value"]["result"]["error"]["code"], "CANCELLED_NOT_STARTED") << cancelled.dump();

  const auto calls = tool_calls();
  for (const auto& call : calls) {
    EXPECT_NE(call["name"], "kiv_reference_snapshot");
    EXPECT_NE(call["name"], "find_layer");
  }
  // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
  ASSERT_FALSE(calls.empty()) << padded.dump();
  EXPECT_EQ(calls.back()["name"], "list_comps");

  // A missing toolName fails while the arguments are read, so the outer ok is false and the error
  // is plain text, unlike the blank name above.
  const Json missing = invoke("execute_mcp_agent_tool", {{"request", Json::object()}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("invalid args `request` for command `execute_mcp_agent_tool`: "))
      << missing.dump();
}

// The catalogue is listed before the first call, so a tool it marks internal is refused
// even when nothing has listed it yet.
TEST_F(DevHostRuntimeCommands, AToolTheCatalogueMarksInternalIsRefusedBeforeAnyListing) {
  const Json refused = invoke("execute_mcp_agent_tool", {{"request", {{"toolName", "kiv_private_probe"}}}});
  ASSERT_EQ(refused["ok"], true) << refused.dump();
  EXPECT_EQ(refused["value"]["ok"], false);
  EXPECT_EQ(refused["value"]["result"]["error"]["message"],
            "kiv_private_probe is an internal Kiv Runtime tool and cannot be called by the agent.")
      << refused.dump();
  for (const auto& call : tool_calls()) EXPECT_NE(call["name"], "kiv_private_probe");
  // An unmarked tool from the same catalogue page is answered under its own name, so the test also
  // covers a call that is let through.
  EXPECT_EQ(invoke("execute_mcp_agent_tool", {{"request", {{"toolName", "find_layer"}}}})["value"]["toolName"],
            "find_layer");
}

}  // namespace
}  // namespace kiv
