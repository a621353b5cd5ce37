/*
 * Runs agent turns through a development host process and checks what each side gets to see. A
 * test writes the runtime's scenario and the sidecar's script as files in a temporary folder,
 * starts a turn with play, and then polls the record files and the host's events until the
 * expected answer shows up. The record files grow over a whole test, so a second turn is awaited
 * by a higher count of replies. The fixture starts one host and one session per test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "fakes/sidecar/install.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedReply;

// The agent's requests carried out by the development host, with the test as the page:
// the fake sidecar plays the events of a script per turn, the SDK fake is the Kiv Runtime
// and the loopback Kiv-Server answers the backend calls.
class DevHostAgentTools : public ::testing::Test {
 protected:
  // Uses EXPECT instead of ASSERT, because the fatal assertions return a void expression, which a
  // constructor does not allow.
  DevHostAgentTools() {
    const fs::path resources = dir_.path() / "app/resources";
    testing::install_fake_sidecar(resources);
    fs::create_directories(resources / "KivSkills");
    fs::create_directories(project_dir());
    env_.set("KIV_AE_BRIDGE_DIR", (dir_.path() / "bridge").string());
    env_.set("KIV_AE_MCP_SERVER_ROOT", std::string(KIV_FAKES_DIR) + "/runtime/sdk");
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_FAKE_RUNTIME_SCENARIO", (dir_.path() / "scenario.json").string());
    env_.set("KIV_FAKE_RUNTIME_RECORD", (dir_.path() / "runtime.txt").string());
    env_.set("KIV_FAKE_SIDECAR_MODE", "script");
    env_.set("KIV_FAKE_SIDECAR_SCRIPT", (dir_.path() / "script.json").string());
    env_.set("KIV_FAKE_SIDECAR_RECORD", (dir_.path() / "sidecar.txt").string());
    write_runtime({});
    // Started last, since a child process gets the environment as it stands at its launch;
    // variables set later would not reach it.
    host_ = std::make_unique<testing::DevHostProcess>(
        std::vector<std::string>{"--resource-dir", (dir_.path() / "app").string()});
    host_->read_banner();
    events_ = std::make_unique<testing::DevHostEvents>(*host_);
    const Json config = {{"sessionId", "s1"},
                         {"toolExecution", "host"},
                         {"serverUrl", backend_.base_url()},
                         {"sessionToken", "tok-a"},
                         {"installationId", "inst-1"},
                         {"model", "model-1"},
                         {"accountId", "acct-1"}};
    EXPECT_EQ(invoke("harness_start_session", {{"config", config}})["ok"], true);
    EXPECT_TRUE(wait_for([&] { return !harness_events("session.ready").empty(); }));
  }

  fs::path project_dir() const { return dir_.path() / "work"; }
  Json project_envelope() const {
    return {{"ok", true}, {"data", {{"projectName", "Shot"}, {"projectPath", (project_dir() / "shot.aep").string()}}}};
  }
  // Replaces the whole scenario: the project envelope is written every time, so a test names only
  // the tools it needs. Tests call it again before play, ahead of the first tool call.
  void write_runtime(Json tools) {
    std::ofstream(dir_.path() / "scenario.json") << Json{{"project", project_envelope()}, {"tools", tools}}.dump();
  }

  Json invoke(const std::string& cmd, const Json& args) { return testing::invoke_command(*host_, cmd, args); }

  // Plays the events in one turn of run `run`.
  void play(const std::string& run, const Json& events) {
    // The script must be in place before the turn is sent, as the sidecar plays it for that turn.
    std::ofstream(dir_.path() / "script.json") << events.dump();
    const Json turn = {{"sessionId", "s1"}, {"runId", run}, {"prompt", "go"}, {"model", "model-1"}};
    ASSERT_EQ(invoke("harness_send_turn", turn)["ok"], true);
  }

  std::vector<Json> harness_events(const std::string& type) {
    std::vector<Json> found;
    for (const Json& event : events_->named("kiv-harness-event")) {
      if (event.value("type", "") == type) found.push_back(event);
    }
    return found;
  }

  // The reply lines of one type the sidecar read.
  std::vector<Json> replies(const std::string& type) {
    std::ifstream in(dir_.path() / "sidecar.txt");
    std::vector<Json> found;
    for (std::string line; std::getline(in, line);) {
      // Parses without exceptions: a line caught half written is discarded and picked up whole by
      // a later poll.
      Json command = Json::parse(line, nullptr, false);
      if (!command.is_discarded() && command.value("type", "") == type) found.push_back(command);
    }
    return found;
  }

  // Gives up after 1600 pauses of 25 ms, about 40 seconds plus the time the checks take, and
  // answers false so that the caller can assert on it.
  static bool wait_for(const std::function<bool()>& test) {
    for (int i = 0; i < 1600; ++i) {
      if (test()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  // Members are destroyed from the bottom up: the event listener goes before the host it was built
  // on, and the host before the backend, the environment and the folders it works with.
  testing::ScopedTempHome home_;
  testing::ScopedTempDir dir_;
  testing::ScopedEnv env_;
  testing::FakeBackend backend_;
  std::unique_ptr<testing::DevHostProcess> host_;
  std::unique_ptr<testing::DevHostEvents> events_;
};

TEST_F(DevHostAgentTools, ASavedProjectTakesItsFilesAlongAndThePageIsTold) {
  const fs::path saved = project_dir() / "saved.aep";
  // The save reports saved.aep while the project envelope names shot.aep, so the project changes
  // its path and its files have to follow.
  write_runtime({{"ae_save_project", {{"structured", {{"ok", true}, {"data", {{"path", saved.string()}}}}}}}});
  play("run-save", Json::array({{{"type", "tool.invoke"},
                                 {"payload",
                                  {{"requestId", "q1"}, {"target", "runtime"}, {"toolName", "ae_save_project"},
                                   {"arguments", Json::object()}}}}}));
  ASSERT_TRUE(wait_for([&] { return !replies("tool.result").empty(); }));
  const Json output = replies("tool.result")[0]["output"];
  EXPECT_EQ(output["ok"], true) << output;
  EXPECT_EQ(output["result"]["kivFilesMigration"]["ok"], true) << output;
  // Taken without a wait: the event is expected to have reached the page by the time the sidecar
  // has its tool result.
  const auto migrated = events_->named("kiv-project-files-migrated");
  ASSERT_EQ(migrated.size(), 1u);
  EXPECT_EQ(migrated[0], output["result"]["kivFilesMigration"]);
}

TEST_F(DevHostAgentTools, ARefusedBillingTokenIsRenewedThroughThePageOnce) {
  // Accepts tok-b only, so the tok-a of the session start is refused with 401 and the host has to
  // ask the page for a new token.
  backend_.set_script([](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer tok-b") return ScriptedReply{.body = "{}"};
    return ScriptedReply{.status = 401, .body = R"({"error":"expired"})"};
  });
  play("run-bill", Json::array({{{"type", "host.control"},
                                 {"payload",
                                  {{"controlId", "c1"}, {"kind", "billing.register"}, {"turnId", "t1"},
                                   {"deadlineAt", unix_millis_now() + 120'000}}}}}));
  ASSERT_TRUE(wait_for([&] { return !harness_events("host.control").empty(); }));
  const Json refresh = harness_events("host.control")[0];
  ASSERT_EQ(refresh["payload"]["kind"], "auth.refresh");
  // The generation and control id are copied from the host's request, which ties this answer to
  // it.
  const Json answered = invoke("harness_control_result", {{"sessionId", "s1"},
                                                          {"generation", refresh["generation"]},
                                                          {"controlId", refresh["payload"]["controlId"]},
                                                          {"output", {{"sessionToken", "tok-b"}}}});
  ASSERT_EQ(answered["ok"], true) << answered;
  // Gives null until the reply to c1 is recorded; the id check keeps replies to other controls
  // out.
  const auto billing_reply = [&] {
    for (const Json& reply : replies("host.control.result")) {
      if (reply["controlId"] == "c1") return reply;
    }
    return Json();
  };
  ASSERT_TRUE(wait_for([&] { return !billing_reply().is_null(); }));
  EXPECT_EQ(billing_reply()["output"], (Json{{"ok", true}}));
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-b");
  EXPECT_EQ(requests[1].path, "/api/sessions/s1/turn");
}

TEST_F(DevHostAgentTools, CraftConsultationAndProjectMemoryReachTheirPeers) {
  const Json tree = {{"ok", true},
                     {"data",
                      {{"comp", {{"numLayers", 1}, {"width", 100}, {"height", 50}, {"frameRate", 30}}},
                       {"layers", Json::array({{{"type", "camera"}, {"threeD", true}}})}}}};
  write_runtime({{"get_comp_tree", {{"structured", tree}}}});
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.body = R"({"rules":[]})"}; });
  play("run-craft", Json::array({{{"type", "tool.invoke"},
                                  {"payload",
                                   {{"requestId", "k1"}, {"target", "core"}, {"toolName", "consult_craft"},
                                    {"arguments", {{"question", "Framing?"}}}, {"craft", {{"agent", "main"}}}}}}}));
  // The first result is awaited before the next play overwrites the script, which also fixes the
  // order behind the indexes 0 and 1.
  ASSERT_TRUE(wait_for([&] { return replies("tool.result").size() == 1; }));
  play("run-memory", Json::array({{{"type", "tool.invoke"},
                                   {"payload",
                                    {{"requestId", "m1"}, {"target", "core"}, {"toolName", "remember"},
                                     {"arguments", {{"text", "Likes slow push-ins."}, {"scope", "project"}}}}}}}));
  ASSERT_TRUE(wait_for([&] { return replies("tool.result").size() == 2; }));
  const Json craft = replies("tool.result")[0]["output"];
  const Json memory = replies("tool.result")[1]["output"];
  // What the tree above comes down to: numLayers 1 becomes layerCount, width 100 and height 50
  // become w and h, frameRate 30 becomes fps. The single camera layer, marked threeD, accounts for
  // hasCamera and is3D, and without a text layer hasText is false.
  const Json summary = {{"comp", {{"fps", 30}, {"h", 50}, {"w", 100}}}, {"hasCamera", true}, {"hasText", false},
                        {"is3D", true}, {"layerCount", 1}};
  EXPECT_EQ(craft["data"]["aeState"], summary) << craft;
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(Json::parse(requests[0].body)["aeState"], summary);

  EXPECT_EQ(memory["ok"], true) << memory;
  // Searches by content, without naming a file, so the memory may sit anywhere under the project
  // folder.
  std::ostringstream all;
  for (const auto& entry : fs::recursive_directory_iterator(project_dir())) {
    if (entry.is_regular_file()) all << std::ifstream(entry.path()).rdbuf();
  }
  EXPECT_NE(all.str().find("Likes slow push-ins."), std::string::npos);
}

TEST_F(DevHostAgentTools, CancellingARunStopsItsRuntimeCallAndRefusesItsLaterRequests) {
  // A slow tool, so that the call is still open when the cancellation arrives.
  write_runtime({{"render_preview", {{"slow", true}}}});
  play("run-cancel", Json::array({{{"type", "tool.invoke"},
                                   {"payload", {{"requestId", "r1"}, {"target", "runtime"}, {"toolName", "render_preview"}}}}}));
  const auto runtime_saw = [&](const std::string& event) {
    std::ifstream in(dir_.path() / "runtime.txt");
    std::vector<Json> found;
    for (std::string line; std::getline(in, line);) {
      Json record = Json::parse(line, nullptr, false);
      if (!record.is_discarded() && record.value("event", "") == event) found.push_back(record);
    }
    return found;
  };
  // The runtime must have received the call first; a cancellation sent earlier might find nothing
  // running to stop.
  ASSERT_TRUE(wait_for([&] {
    for (const Json& record : runtime_saw("message")) {
      const Json& message = record["message"];
      // The method is compared first, since the const operator[] on params needs that key to
      // exist.
      if (message.value("method", "") == "tools/call" && message["params"].value("name", "") == "render_preview") {
        return true;
      }
    }
    return false;
  }));
  const Json cancelled = invoke("cancel_agent_run", {{"localRunId", "run-cancel"}});
  ASSERT_EQ(cancelled["ok"], true) << cancelled;
  ASSERT_TRUE(wait_for([&] { return !replies("tool.result").empty(); }));
  // The stopped call is still answered, with its error inside result. The refused request at the
  // end carries the error directly under output and has a different code.
  EXPECT_EQ(replies("tool.result")[0]["output"]["result"]["error"]["code"], "CANCELLED")
      << replies("tool.result")[0];
  // Awaited separately, because the reply to the sidecar and the runtime's record of the
  // cancellation are written independently of each other.
  ASSERT_TRUE(wait_for([&] { return !runtime_saw("cancelled").empty(); }));
  EXPECT_EQ(runtime_saw("cancelled")[0]["reason"], "cancelled by user");

  // The run id is the cancelled one again, so the cancellation must outlast the turn it was made
  // in.
  play("run-cancel", Json::array({{{"type", "tool.invoke"},
                                   {"payload", {{"requestId", "r2"}, {"target", "runtime"}, {"toolName", "render_preview"}}}}}));
  ASSERT_TRUE(wait_for([&] { return replies("tool.result").size() == 2; }));
  EXPECT_EQ(replies("tool.result")[1]["output"]["error"]["code"], "TOOL_CANCELLED");
}

}  // namespace
}  // namespace kiv
