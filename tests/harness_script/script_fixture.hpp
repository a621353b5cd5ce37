/*
 * Lays out a throwaway application folder, starts the host on it and gives tests the calls a page
 * would make. A test queues model replies in responses_, starts a session, sends a turn and
 * answers its context request. The outcome then shows on two sides: in the events gathered from
 * the host and in the requests recorded by backend_. The helpers that read them look afresh on
 * each call, which makes them fit for polling with wait_for. Folders, environment and backend have
 * to be ready before the host starts, and the event reader has to go before the host it reads
 * from.
 */
#pragma once

// The development host running the real harness script, with the test as the page: the
// loopback Kiv-Server streams the scripted model replies and answers the billing
// registrations, and the SDK fake stands in for the Kiv Runtime.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "devhost/dev_host_calls.hpp"
#include "devhost/dev_host_process.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "fakes/kiv_server/responses_routes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

namespace script_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The text is cut after three bytes to give two deltas: "Hello there" arrives as "Hel" and "lo
// there". It must be at least three bytes long, because substr(3) throws on anything shorter. The
// usage figures are fixed at 20 and 4, so tests can compare against them.
inline Json text_reply(const std::string& text, const std::string& response_id) {
  return Json::array({{{"event", "message.delta"}, {"messageId", "m-" + response_id}, {"delta", text.substr(0, 3)}, {"responseId", response_id}},
                      {{"event", "message.delta"}, {"messageId", "m-" + response_id}, {"delta", text.substr(3)}},
                      {{"event", "message.completed"}, {"messageId", "m-" + response_id}, {"text", text}},
                      {{"event", "response.usage"}, {"model", "kiv-pro"}, {"inputTokens", 20}, {"outputTokens", 4}},
                      {{"event", "response.completed"}, {"responseId", response_id}}});
}

// The arguments travel as JSON text inside a string, not as a nested object. A reply of this kind
// ends in a call and not in an answer, so the script asks the model again and a further reply has
// to be queued behind it.
inline Json tool_reply(const std::string& call_id, const std::string& name, const Json& arguments,
                       const std::string& response_id) {
  return Json::array({{{"event", "tool_call.created"}, {"toolCallId", call_id}, {"toolName", name}, {"responseId", response_id}},
                      {{"event", "tool_call.completed"}, {"toolCallId", call_id}, {"arguments", arguments.dump()}},
                      {{"event", "response.completed"}, {"responseId", response_id}}});
}

inline std::vector<Json> events_of(const Json& reply) { return {reply.begin(), reply.end()}; }

}  // namespace script_test

class HarnessScriptTest : public ::testing::Test {
 protected:
  HarnessScriptTest() {
    namespace fs = std::filesystem;
    const fs::path resources = dir_.path() / "app/resources";
    fs::create_directories(resources / "KivSidecar/dist");
    fs::create_directories(resources / "KivTools/node");
    fs::create_directories(resources / "KivSkills");
    // Links put the real script and Node into the temporary folder, so the host finds them by the
    // layout it expects while nothing is copied.
    fs::create_symlink(KIV_SIDECAR_SCRIPT, resources / "KivSidecar/dist/main.js");
    fs::create_symlink(KIV_TEST_NODE, resources / "KivTools/node/node");
    fs::create_directories(dir_.path() / "work");
    env_.set("KIV_AE_BRIDGE_DIR", (dir_.path() / "bridge").string());
    env_.set("KIV_AE_MCP_SERVER_ROOT", std::string(KIV_FAKES_DIR) + "/runtime/sdk");
    env_.set("KIV_NODE_PATH", KIV_TEST_NODE);
    env_.set("KIV_FAKE_RUNTIME_SCENARIO", (dir_.path() / "scenario.json").string());
    env_.set("KIV_FAKE_RUNTIME_RECORD", (dir_.path() / "runtime.txt").string());
    // Leaves a scenario without tools in place before the host starts; a test that needs a runtime
    // answer overwrites it later.
    write_runtime_tools(Json::object());
    // The lambda calls other_reply when a request arrives, not now, so an override in a derived
    // fixture takes effect once that object is built.
    backend_.set_script(responses_.routes([this](const RecordedRequest& request) { return other_reply(request); }));
    // A process gets its environment when it starts, so the env_ settings above must come before
    // this line.
    host_ = std::make_unique<DevHostProcess>(std::vector<std::string>{"--resource-dir", (dir_.path() / "app").string()});
    host_->read_banner();
    events_ = std::make_unique<DevHostEvents>(*host_);
  }

  ~HarnessScriptTest() override {
    // The reader was built on *host_, so it is dropped first. Both go while the backend, the
    // environment and the folders still exist.
    events_.reset();
    host_.reset();
  }

  // The page's tool catalogue as the harness start hands it over.
  static Json tools() {
    // One schema that accepts any object serves all the tools. copy_files alone carries
    // changesProject, and it is the tool the plan test sees refused until approval.
    const Json object = {{"type", "object"}};
    return Json::array({{{"name", "get_layer"}, {"description", "Read a layer."}, {"inputSchema", object}},
                        {{"name", "copy_files"}, {"description", "Copy files."}, {"inputSchema", object}, {"changesProject", true}},
                        {{"name", "update_plan"}, {"description", "Plan."}, {"inputSchema", object}},
                        {{"name", "request_user_input"}, {"description", "Ask."}, {"inputSchema", object}}});
  }

  Json start_session(const std::string& session_id, const std::string& route, const Json& extra = Json::object()) {
    Json config = {{"sessionId", session_id}, {"toolExecution", route},  {"serverUrl", backend_.base_url()},
                   {"sessionToken", "tok-a"}, {"installationId", "inst-1"}, {"model", "kiv-pro"},
                   {"accountId", "acct-1"},   {"tools", tools()}};
    // Keys in `extra` replace or extend the defaults at the top level, for example {"resume":
    // "resp-1"}.
    config.update(extra);
    // Counting first lets a session be started twice: with one session.ready already there, the
    // wait ends only at the second, and an old event is not returned for the new start.
    const std::size_t ready = session_events(session_id, "session.ready").size();
    const Json started = invoke("harness_start_session", {{"config", config}});
    // A function that returns a value cannot use the ASSERT macros, so failures are recorded here
    // and the caller gets a null Json if no new event came.
    EXPECT_EQ(started["ok"], true) << started;
    EXPECT_TRUE(wait_for([&] { return session_events(session_id, "session.ready").size() > ready; }));
    const auto readies = session_events(session_id, "session.ready");
    return readies.size() > ready ? readies.back() : Json();
  }

  void write_runtime_tools(const Json& tools) {
    const Json project = {{"ok", true},
                          {"data", {{"projectName", "Shot"}, {"projectPath", (dir_.path() / "work/shot.aep").string()}}}};
    // Opening the file truncates it, so the tools given here replace the earlier ones instead of
    // joining them. The project path lies under work, the folder made by the constructor.
    std::ofstream(dir_.path() / "scenario.json") << Json{{"project", project}, {"tools", tools}}.dump();
  }

  Json invoke(const std::string& cmd, const Json& args) { return invoke_command(*host_, cmd, args); }

  void send_turn(const std::string& session_id, const std::string& run_id, const std::string& prompt) {
    const Json turn = {{"sessionId", session_id}, {"runId", run_id}, {"prompt", prompt}, {"model", "kiv-pro"}};
    const Json sent = invoke("harness_send_turn", turn);
    // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
    ASSERT_EQ(sent["ok"], true) << sent;
  }

  // Answers the turn's context request as the page does.
  void serve_context(const std::string& session_id, const std::string& run_id) {
    // The id is derived from the run, for example "context-run-1", so this is called once for each
    // turn, after send_turn.
    const std::string id = "context-" + run_id;
    ASSERT_TRUE(wait_for([&] { return !request_event(session_id, "tool.invoke", id).is_null(); }));
    const Json answered = invoke("harness_tool_result", {{"sessionId", session_id},
                                                         {"requestId", id},
                                                         {"output", {{"context", "<kiv_turn_context>AE: connected</kiv_turn_context>"}}}});
    ASSERT_EQ(answered["ok"], true) << answered;
  }

  // Claims a client request of the page and completes it with `output`.
  void complete_client_request(const std::string& session_id, const Json& request_event, const Json& output) {
    const Json payload = request_event["payload"];
    // The claim comes first because its answer holds the claimEpoch that the result must carry.
    // Generation, request id and phase are copied from the event, so one helper serves both the
    // "answer" and the "approval" phase.
    const Json claim = invoke("harness_claim_client_tool", {{"sessionId", session_id},
                                                            {"generation", request_event["generation"]},
                                                            {"requestId", payload["requestId"]},
                                                            {"clientInstanceId", "page-1"}});
    ASSERT_EQ(claim["ok"], true) << claim;
    const Json done = invoke("harness_client_tool_result", {{"sessionId", session_id},
                                                            {"generation", request_event["generation"]},
                                                            {"requestId", payload["requestId"]},
                                                            {"claimEpoch", claim["value"]["claimEpoch"]},
                                                            {"phase", payload["phase"]},
                                                            {"output", output}});
    ASSERT_EQ(done["ok"], true) << done;
  }

  std::vector<Json> session_events(const std::string& session_id, const std::string& type) const {
    // The copies keep the order in which the reader lists the events, so tests take [0] for the
    // first and back() for the latest.
    std::vector<Json> found;
    for (const Json& event : events_->named("kiv-harness-event")) {
      if (event.value("sessionId", "") == session_id && event.value("type", "") == type) found.push_back(event);
    }
    return found;
  }

  // The event of that type whose payload names the request (requestId or toolCallId), or null.
  Json request_event(const std::string& session_id, const std::string& type, const std::string& id) const {
    for (const Json& event : session_events(session_id, type)) {
      const Json& payload = event["payload"];
      if (payload.value("requestId", "") == id || payload.value("toolCallId", "") == id) return event;
    }
    return Json();
  }

  // Billing registrations are left out, so index 0 is the first call to the model whatever else
  // the backend was asked.
  std::vector<Json> model_calls() const { return responses_requests(backend_.requests()); }

  // The outputs the model got back for its calls, in order, parsed.
  std::vector<Json> model_call_outputs(std::size_t call) const {
    std::vector<Json> outputs;
    const auto calls = model_calls();
    // A tool's output travels with the call after the one that asked for it: what reply 0
    // requested is found at call 1. A call that has not happened gives an empty list.
    if (call >= calls.size()) return outputs;
    for (const Json& input : calls[call]["input"]) {
      if (input.value("type", "") == "function_call_output") outputs.push_back(Json::parse(input["output"].get<std::string>()));
    }
    return outputs;
  }

  static bool wait_for(const std::function<bool()>& test, std::chrono::milliseconds at_most = std::chrono::seconds(40)) {
    const auto end = std::chrono::steady_clock::now() + at_most;
    while (std::chrono::steady_clock::now() < end) {
      if (test()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One last look after the deadline catches a condition that came true during the final 25 ms
    // sleep.
    return test();
  }

  // The reply to everything but the model calls: billing registrations succeed by default.
  virtual ScriptedReply other_reply(const RecordedRequest& request) {
    // Matches paths such as /api/sessions/s1/turn, and only while a test has set refuse_billing_.
    // Everything else that lands here gets an empty object.
    if (request.path.find("/turn") != std::string::npos && refuse_billing_) {
      return ScriptedReply{.status = 403, .body = R"({"error":{"code":"billing_closed"}})"};
    }
    return ScriptedReply{.body = "{}"};
  }

  std::string sidecar_log() const {
    // If the log cannot be opened, the result is an empty string.
    std::ifstream in(home_.root() / "home/.local/share/app.velmor.kiv/logs/harness-sidecar.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Members are destroyed from the bottom up, so the reader and the host go first and the
  // temporary folders last. responses_ stands before backend_ because the backend's routes come
  // from it. refuse_billing_ is atomic since a test may set it while the backend is answering.
  ScopedTempHome home_;
  ScopedTempDir dir_;
  ScopedEnv env_;
  ResponsesScript responses_;
  FakeBackend backend_;
  std::atomic<bool> refuse_billing_{false};
  std::unique_ptr<DevHostProcess> host_;
  std::unique_ptr<DevHostEvents> events_;
};

}  // namespace kiv::testing
