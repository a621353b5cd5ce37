/*
 * Runs registered runtime commands against a fake runtime and checks two things: the JSON each
 * command answers or refuses with, and the tools/call messages that reached the fake. A fixture
 * test typically writes a scenario, calls a command by name through the registry, then reads the
 * fake's records. A rewritten scenario governs the calls after it, so one runtime can serve a
 * whole test while its answers change. The status object builder is also tested alone with a
 * hand-made snapshot, which gives a back-off phase without having to provoke one. Answers with ok
 * false and refused commands are different outcomes here, and the tests keep them apart.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/app_handle.hpp"
#include "app/command_registry.hpp"
#include "fake_runtime.hpp"
#include "runs/run_registry.hpp"
#include "runtime/commands.hpp"
#include "runtime/runtime_launcher.hpp"
#include "runtime/runtime_status_report.hpp"
#include "support/panel_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;
using testing::FakeRuntime;

// The restart and grace periods are cut to between 20 and 300 ms so that failures, cancellations
// and shutdown pass quickly. The readiness cap stays at 10 s, which leaves a loaded machine time
// to start the fake. Fields not set here keep the defaults of the config type.
RuntimeSidecarConfig scaled_config() {
  RuntimeSidecarConfig config;
  config.restart_backoff_base = 20ms;
  config.tool_ready_wait_cap = 10s;
  config.deadline_grace = 100ms;
  config.user_cancel_grace = 300ms;
  config.deadline_cancel_grace = 300ms;
  return config;
}

// The page's runtime commands against the SDK fake runtime, with the program's resources
// in a temporary folder.
class RuntimeCommandsTest : public ::testing::Test {
 protected:
  // The sidecar has to be managed by the app before a command runs, because the bodies receive
  // only the app and their arguments. The server root variable points at the fake's folder, which
  // is the path the tests later expect as serverRoot.
  explicit RuntimeCommandsTest(const Json& scenario = Json::object(), RuntimeSidecarConfig config = scaled_config())
      : fake_("sdk", scenario), app_(home_.root() / "program", nullptr, 2) {
    register_runtime_commands(registry_);
    sidecar_ = testing::fake_runtime_sidecar(fake_, std::move(config));
    app_.manage<RuntimeSidecar>(sidecar_);
    env_.set("KIV_AE_MCP_SERVER_ROOT", fake_.root().string());
  }
  // The body of a destructor runs before the members are destroyed, so the runtime is stopped
  // while the fake, the app and the temporary folder still exist. StatusOfAStoppedRuntime has
  // already shut the sidecar down by then, so a second shutdown must be harmless.
  ~RuntimeCommandsTest() override { shutdown_runtime_sidecar(*sidecar_); }

  // Looks the body up by name and blocks until its coroutine ends. A name that is not registered
  // throws, so a misspelt command cannot pass for a refusal; std::get likewise throws if the
  // command was registered with a body that is not asynchronous.
  CommandResult call(const std::string& name, const Json& args = Json::object()) {
    const CommandBody* body = registry_.find(name);
    if (body == nullptr) throw std::runtime_error("no body for " + name);
    return AsyncRuntime::shared().run(std::get<AsyncBody>(body->body)(app_, args));
  }
  // For commands that must succeed. A refusal is recorded as a test failure with its error text,
  // and the test goes on with a null Json. The error is read only when the check fails, since the
  // text streamed into an expectation is not evaluated otherwise.
  Json value(const std::string& name, const Json& args = Json::object()) {
    auto answer = call(name, args);
    EXPECT_TRUE(answer) << name << ": " << answer.error().dump();
    return answer ? *answer : Json();
  }

  // The tools/call messages the fake received, in order.
  std::vector<Json> tool_calls() {
    // Other recorded events and other methods are skipped, so the size of the result counts tool
    // calls alone. Tests compare that size before and after a command to show that nothing was
    // sent.
    std::vector<Json> calls;
    for (auto& record : fake_.records()) {
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/call") {
        calls.push_back(record["message"]["params"]);
      }
    }
    return calls;
  }
  // Gives null when no tool call has arrived yet, so use it after a command that is known to send
  // one.
  Json last_call() {
    auto calls = tool_calls();
    return calls.empty() ? Json() : calls.back();
  }
  // Waits for a start record and reads the first, so this is the process id of the first launch
  // even if the runtime were started again.
  std::uint32_t fake_pid() { return fake_.wait_for_records("start", 1).at(0)["pid"]; }

  // Members are built in this order and destroyed in reverse. The temporary home must come before
  // the app, whose constructor argument is a path inside it.
  testing::ScopedTempHome home_;
  testing::ScopedEnv env_;
  FakeRuntime fake_;
  AppHandle app_;
  CommandRegistry registry_;
  std::shared_ptr<RuntimeSidecar> sidecar_;
};

TEST_F(RuntimeCommandsTest, StatusMergesTheRuntimesViewWithTheSupervisors) {
  // The runtime's own data claims a phase of "bogus" and an error although ok is true, to show
  // which side wins for each field.
  fake_.write_scenario({{"status",
                         {{"ok", true},
                          {"data", {{"panelConnected", true}, {"runtimePhase", "bogus"}, {"error", "the runtime's own"}}}}}});
  Json status = value("get_kiv_runtime_status", {{"healthOnly", true}});
  EXPECT_EQ(status["panelConnected"], true);
  // The supervisor's phase replaces "bogus", while panelConnected and the error text come through
  // from the runtime's data. An error found there brings no errorCode with it.
  EXPECT_EQ(status["runtimePhase"], "running");
  EXPECT_EQ(status["runtimeRunning"], true);
  EXPECT_EQ(status["runtimePid"], fake_pid());
  EXPECT_EQ(status["runtimeVersion"], "9.8.7-test");
  EXPECT_EQ(status["runtimeFailures"], 0);
  EXPECT_EQ(status["error"], "the runtime's own");
  EXPECT_FALSE(status.contains("errorCode"));
  const Json sent = last_call();
  EXPECT_EQ(sent["name"], "kiv_runtime_status");
  EXPECT_EQ(sent["arguments"], Json({{"healthOnly", true}}));
  EXPECT_EQ(sent["_meta"], Json({{"kiv/timeoutMs", 4000}}));

  struct Case {
    const char* name;
    Json answer;
    Json error;
    Json code;
  };
  // The error text is taken from the error's message, then the summary, then a fixed sentence. A
  // message that is present but empty still counts: the last case gives "" and not "S". A hint is
  // not used as text, and a code keeps its JSON type, so the number 7 stays a number. With ok true
  // and null data there is no error at all.
  const std::vector<Case> cases = {
      {"data null", Json{{"ok", true}, {"data", nullptr}}, nullptr, nullptr},
      {"summary only", Json{{"ok", false}, {"summary", "S"}, {"error", {{"hint", "h"}}}}, "S", nullptr},
      {"code only", Json{{"ok", false}, {"error", {{"code", "CEP_PANEL_NOT_CONNECTED"}}}},
       "Kiv Runtime status is unavailable.", "CEP_PANEL_NOT_CONNECTED"},
      {"message and code", Json{{"ok", false}, {"summary", "S"}, {"error", {{"code", 7}, {"message", ""}}}}, "", 7},
  };
  for (const auto& c : cases) {
    fake_.write_scenario({{"status", c.answer}});
    // A null healthOnly is accepted and sent on as false, unlike the string "true" further down,
    // which is refused.
    status = value("get_kiv_runtime_status", Json{{"healthOnly", nullptr}});
    EXPECT_EQ(status["panelConnected"], false) << c.name;
    EXPECT_EQ(status["queueDepth"], 0) << c.name;
    EXPECT_EQ(status["project"], nullptr) << c.name;
    EXPECT_EQ(status["runtimeRunning"], true) << c.name;  // the phase is running
    // A null in the error column means the key must be absent. The check uses contains because
    // indexing a mutable Json object with a missing key would insert that key as null.
    if (c.error.is_null()) {
      EXPECT_FALSE(status.contains("error")) << c.name;
    } else {
      EXPECT_EQ(status["error"], c.error) << c.name;
      // An absent code also passes when null is expected, since indexing the mutable object yields
      // null for a missing key.
      EXPECT_EQ(status["errorCode"], c.code) << c.name;
    }
    EXPECT_EQ(last_call()["arguments"], Json({{"healthOnly", false}})) << c.name;
  }

  // Arguments are checked before the runtime is asked, so a refused call leaves the number of
  // recorded tool calls unchanged.
  const auto before = tool_calls().size();
  auto refused = call("get_kiv_runtime_status", {{"healthOnly", "true"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get<std::string>().starts_with(
      "invalid args `healthOnly` for command `get_kiv_runtime_status`: "))
      << refused.error();
  EXPECT_EQ(tool_calls().size(), before);
}

TEST_F(RuntimeCommandsTest, StatusOfARunningRuntimeWhoseStatusToolTimesOut) {
  // The slow tool gives no answer in time. The command still answers: the supervisor's half says
  // the runtime is running, and the failed call fills in error and errorCode.
  fake_.write_scenario({{"tools", {{"kiv_runtime_status", {{"slow", true}}}}}});
  const Json status = value("get_kiv_runtime_status");
  EXPECT_EQ(status["runtimePhase"], "running");
  EXPECT_EQ(status["runtimeRunning"], true);
  EXPECT_EQ(status["panelConnected"], false);
  EXPECT_EQ(status["errorCode"], "AE_OUTCOME_UNKNOWN");
  EXPECT_TRUE(status["error"].is_string());
}

TEST_F(RuntimeCommandsTest, StatusOfAStoppedRuntime) {
  // One call before the shutdown makes sure the runtime has been up, so the rest tests a stop
  // after running and not a runtime that was never started.
  value("get_kiv_runtime_status");
  shutdown_runtime_sidecar(*sidecar_);
  const Json status = value("get_kiv_runtime_status");
  EXPECT_EQ(status["runtimePhase"], "stopped");
  EXPECT_EQ(status["runtimeRunning"], false);
  EXPECT_EQ(status["runtimePid"], nullptr);
  EXPECT_EQ(status["panelConnected"], false);
  EXPECT_EQ(status["errorCode"], "RUNTIME_UNAVAILABLE");
  EXPECT_TRUE(status["error"].is_string());

  // The probe says the same in its own forms; "describe" still answers.
  const Json described = value("runtime_helper_probe");
  EXPECT_EQ(described["ok"], true);
  EXPECT_EQ(described["payload"]["runtimePhase"], "stopped");
  EXPECT_EQ(described["payload"]["runtimePid"], nullptr);
  const Json probed = value("runtime_helper_probe", {{"request", {{"command", "probe-ae"}}}});
  // The probe answers with ok false instead of being refused, and gives the same failure text both
  // as its message and inside the payload.
  EXPECT_EQ(probed["ok"], false);
  EXPECT_EQ(probed["payload"]["connectionStatusError"], probed["message"]);
  const Json listed = value("runtime_helper_probe", {{"request", {{"command", "list-tools"}}}});
  EXPECT_EQ(listed, Json({{"ok", false},
                          {"command", "list-tools"},
                          {"message", "Kiv is shutting down; Kiv Runtime is stopped."},
                          {"payload", Json::object()}}));
  // The text that list-tools wraps in an ok false answer comes back from this command as a plain
  // refusal.
  auto tools = call("list_mcp_agent_tools");
  ASSERT_FALSE(tools);
  EXPECT_EQ(tools.error(), "Kiv is shutting down; Kiv Runtime is stopped.");
  // Resolve is answered, not refused.
  const Json resolved = value("ae_reference_resolve", {{"request", {{"toolName", "x"}}}});
  EXPECT_EQ(resolved["ok"], false);
  EXPECT_EQ(resolved["result"]["error"]["code"], "RUNTIME_UNAVAILABLE");
}

// The supervisor's side of the object comes from the snapshot alone; a runtime in back-off
// between restarts is not running unless its status tool answered.
TEST(RuntimeStatusObject, BackoffPhaseAndFailureCountComeFromTheSnapshot) {
  RuntimeStatus snapshot;
  snapshot.phase = RuntimePhase::Backoff;
  snapshot.failures = 3;
  snapshot.server_version = "1.0";
  // The error's message and code go into the object, while phase, failure count and version are
  // copied from the snapshot. No process id was set there, so runtimePid is null.
  const Json unavailable{{"ok", false}, {"error", {{"code", "RUNTIME_UNAVAILABLE"}, {"message", "down"}}}};
  Json status = runtime_status_object(unavailable, snapshot);
  EXPECT_EQ(status["runtimePhase"], "backoff");
  EXPECT_EQ(status["runtimeFailures"], 3);
  EXPECT_EQ(status["runtimeRunning"], false);
  EXPECT_EQ(status["runtimePid"], nullptr);
  EXPECT_EQ(status["runtimeVersion"], "1.0");
  EXPECT_EQ(status["error"], "down");
  EXPECT_EQ(status["errorCode"], "RUNTIME_UNAVAILABLE");
  // With the same back-off snapshot, an ok answer alone turns runtimeRunning to true. The answer
  // has no data, and that is not treated as an error.
  status = runtime_status_object(Json{{"ok", true}}, snapshot);
  EXPECT_EQ(status["runtimeRunning"], true);
  EXPECT_FALSE(status.contains("error"));
  EXPECT_EQ(runtime_status_object(Json("not an object"), snapshot)["error"], "Kiv Runtime status is unavailable.");
}

TEST_F(RuntimeCommandsTest, ProbeActions) {
  struct Case {
    Json args;
    std::string command;
    bool ok;
  };
  // A missing or null request, one without a command and one with a blank command all mean
  // "describe". Other names are trimmed, so " list-tools " works, but they are matched by case:
  // "Describe" is answered with ok false.
  const std::vector<Case> cases = {
      {Json::object(), "describe", true},
      {Json{{"request", nullptr}}, "describe", true},
      {Json{{"request", {{"serverRoot", "/elsewhere"}}}}, "describe", true},
      {Json{{"request", {{"command", "  \t "}}}}, "describe", true},
      {Json{{"request", {{"command", " list-tools "}}}}, "list-tools", true},
      {Json{{"request", {{"command", "Describe"}}}}, "Describe", false},
      {Json{{"request", {{"command", "get-active-context"}}}}, "get-active-context", true},
      {Json{{"request", {{"command", "probe-ae"}}}}, "probe-ae", true},
  };
  // Two tools are listed, but kiv_reference_layers is internal, so the list-tools answer below
  // counts one.
  const Json tools = Json::array({Json{{"name", "get_project_info"}}, Json{{"name", "kiv_reference_layers"}}});
  fake_.write_scenario(Json{{"pages", Json::array({Json{{"tools", tools}}})}});
  for (const auto& c : cases) {
    const Json answer = value("runtime_helper_probe", c.args);
    EXPECT_EQ(answer["command"], c.command) << c.args;
    EXPECT_EQ(answer["ok"], c.ok) << c.args;
  }
  const Json described = value("runtime_helper_probe");
  EXPECT_EQ(described["message"], "Kiv Runtime sidecar is managed by Kiv Desktop.");
  EXPECT_EQ(described["payload"]["serverRoot"], fake_.root().string());
  EXPECT_EQ(described["payload"]["entrypointKind"], "kivRuntime");
  EXPECT_EQ(described["payload"]["runtimePid"], fake_pid());
  EXPECT_EQ(described["payload"]["runtimeVersion"], "9.8.7-test");
  EXPECT_EQ(described["payload"]["capabilities"],
            Json::array({"describe", "probe-ae", "get-active-context", "list-tools"}));

  const Json refused = value("runtime_helper_probe", {{"request", {{"command", "Describe"}}}});
  EXPECT_EQ(refused["message"],
            "runtime_helper_probe no longer supports 'Describe'. The Swift/Node helper was retired in Kiv 0.3.");
  EXPECT_EQ(refused["payload"], Json::object());

  const Json listed = value("runtime_helper_probe", {{"request", {{"command", "list-tools"}}}});
  EXPECT_EQ(listed["message"], "Kiv Runtime tools listed.");
  EXPECT_EQ(listed["payload"]["toolCount"], 1);
  EXPECT_EQ(listed["payload"]["tools"][0]["name"], "get_project_info");

  // Having no project does not make the probe fail: ok stays true, as in the table above, and the
  // reason is put in activeContextError. The status request behind it is the full one, with
  // healthOnly false.
  const Json probed = value("runtime_helper_probe", {{"request", {{"command", "get-active-context"}}}});
  EXPECT_EQ(probed["message"], "Kiv Runtime probe completed.");
  EXPECT_EQ(probed["payload"]["runtimeStatus"]["runtimePhase"], "running");
  EXPECT_EQ(probed["payload"]["activeContextError"], "Kiv Runtime has not read an After Effects project yet.");
  EXPECT_EQ(last_call()["arguments"], Json({{"healthOnly", false}}));

  // A request of the wrong type is refused outright, whereas an unknown command name is answered
  // with ok false.
  auto malformed = call("runtime_helper_probe", {{"request", 5}});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().get<std::string>().starts_with("invalid args `request` for command `runtime_helper_probe`: "));
}

TEST_F(RuntimeCommandsTest, AgentToolCatalogueLeavesInternalToolsOutAndSaysWhereItComesFrom) {
  // Of these eight tools, the first four are left out by name, as they carry no metadata. The next
  // two are left out by a flag, one nested under "kiv" and one under the flat key "kiv/internal".
  // That leaves find_layer and execute_raw_jsx, in the order listed.
  const Json tools = Json::array({
      {{"name", "kiv_runtime_status"}},
      {{"name", "kiv_reference_resolve"}},
      {{"name", "kiv_reference_layers"}},
      {{"name", "kiv_reference_snapshot"}},
      {{"name", "hidden_by_object"}, {"_meta", {{"kiv", {{"internal", true}}}}}},
      {{"name", "get_project_info"}, {"_meta", {{"kiv/internal", true}}}},
      {{"name", "find_layer"}, {"description", "Finds a layer."}, {"_meta", {{"kiv/category", "layers"}}}},
      {{"name", "execute_raw_jsx"}},
  });
  fake_.write_scenario(Json{{"pages", Json::array({Json{{"tools", tools}}})}});
  env_.set("KIV_NODE_PATH", "  /opt/node/bin/node  ");
  Json catalogue = value("list_mcp_agent_tools", {{"request", {{"command", "describe"}}}});
  EXPECT_EQ(catalogue["source"], "kiv-runtime");
  EXPECT_EQ(catalogue["serverRoot"], fake_.root().string());
  EXPECT_EQ(catalogue["mcpServerPath"], fake_.root().string());
  EXPECT_EQ(catalogue["runtimeVersion"], "9.8.7-test");
  EXPECT_EQ(catalogue["runtimePid"], fake_pid());
  EXPECT_EQ(catalogue["nodePath"], "/opt/node/bin/node");
  EXPECT_EQ(catalogue["toolCount"], 2);
  ASSERT_EQ(catalogue["tools"].size(), 2u);
  EXPECT_EQ(catalogue["tools"][0]["name"], "find_layer");
  EXPECT_EQ(catalogue["tools"][0]["category"], "layers");
  EXPECT_EQ(catalogue["tools"][1]["name"], "execute_raw_jsx");
  // The capabilities are worked out from the filtered list: get_project_info was listed by the
  // runtime but flagged internal, so hasGetProjectInfo is false.
  EXPECT_EQ(catalogue["keyCapabilities"], Json({{"hasGetProjectTree", false},
                                                {"hasFindLayer", true},
                                                {"hasGetLayerPropertyTree", false},
                                                {"hasGetProjectInfo", false},
                                                {"hasExecuteRawJsx", true}}));
  EXPECT_EQ(catalogue["kivToolsManifestPath"], (home_.root() / "program/resources/KivTools/manifest.json").string());
  EXPECT_FALSE(catalogue.contains("cepExtensionPath"));

  // The panel folder and the server root are looked up again on each call, so the same fixture now
  // reports a panel path. A root that does not exist is given as null and not as the configured
  // path.
  const auto panel = testing::write_shipped_panel(home_.root() / "program");
  env_.set("KIV_AE_MCP_SERVER_ROOT", (home_.root() / "nowhere").string());
  catalogue = value("list_mcp_agent_tools");
  EXPECT_EQ(catalogue["cepExtensionPath"], panel.string());
  EXPECT_EQ(catalogue["serverRoot"], nullptr);
  EXPECT_EQ(catalogue["mcpServerPath"], nullptr);

  auto malformed = call("list_mcp_agent_tools", {{"request", 5}});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().get<std::string>().starts_with("invalid args `request` for command `list_mcp_agent_tools`: "));
}

TEST_F(RuntimeCommandsTest, ReferenceCommandsSendTheirTimeOutsAndShapeTheAnswers) {
  const Json layers_data{{"selectedCompName", "Main"}, {"layers", Json::array({"A"})}};
  fake_.write_scenario({{"tools",
                         {{"kiv_reference_resolve", {{"structured", {{"ok", true}, {"data", {{"id", 1}}}}}}},
                          {"kiv_reference_layers", {{"structured", {{"ok", true}, {"data", layers_data}}}}},
                          {"kiv_reference_snapshot", {{"structured", {{"ok", true}, {"data", Json::array()}}}}}}}});
  struct Case {
    const char* command;
    Json request;
    Json timeout_ms;  // null: none sent
  };
  // Without timeoutSeconds, or with null, each command sends its own default: 2000, 8000 or 12000
  // ms. Given values are held between 1000 and 900000 ms, so 0.2 s (200 ms) becomes 1000 and 5000
  // s (5000000 ms) becomes 900000. Zero or a negative number sends no timeout, rather than the
  // lower bound.
  const std::vector<Case> cases = {
      {"ae_reference_resolve", {{"toolName", "x"}}, 2000},
      {"ae_reference_layers", {{"compName", "Main"}}, 8000},
      {"ae_reference_snapshot", Json::object(), 12000},
      {"ae_reference_snapshot", {{"timeoutSeconds", 0.2}}, 1000},
      {"ae_reference_snapshot", {{"timeoutSeconds", 5000}}, 900000},
      {"ae_reference_snapshot", {{"timeoutSeconds", 0}}, nullptr},
      {"ae_reference_layers", {{"compName", "Main"}, {"timeoutSeconds", -3}}, nullptr},
      {"ae_reference_layers", {{"compName", "Main"}, {"timeoutSeconds", nullptr}}, 8000},
  };
  for (const auto& c : cases) {
    // Only the message sent matters in this loop, so the command's own result is ignored.
    call(c.command, {{"request", c.request}});
    // The default object covers a call that has no metadata at all, which would otherwise have no
    // _meta to look into.
    const Json meta = last_call().value("_meta", Json::object());
    if (c.timeout_ms.is_null()) {
      EXPECT_FALSE(meta.contains("kiv/timeoutMs")) << c.command << c.request;
    } else {
      EXPECT_EQ(meta["kiv/timeoutMs"], c.timeout_ms) << c.command << c.request;
    }
  }

  // Resolve: the tool is fixed, its arguments pass unchanged, the ids are sent.
  const Json resolved = value("ae_reference_resolve", {{"request",
                                                        {{"toolName", "execute_raw_jsx"},
                                                         {"serverRoot", "/x"},
                                                         {"idempotencyKey", "key-1"},
                                                         {"toolUseId", "use-1"},
                                                         {"localRunId", "run-1"},
                                                         {"arguments", {{"ref", "@Main"}}}}}});
  EXPECT_EQ(resolved, Json({{"ok", true},
                            {"toolName", "kiv_reference_resolve"},
                            {"result", {{"ok", true}, {"data", {{"id", 1}}}, {"toolName", "kiv_reference_resolve"}}}}));
  Json sent = last_call();
  EXPECT_EQ(sent["name"], "kiv_reference_resolve");
  EXPECT_EQ(sent["arguments"], Json({{"ref", "@Main"}}));
  // The exact comparison also shows that idempotencyKey and serverRoot do not reach the metadata.
  EXPECT_EQ(sent["_meta"], Json({{"kiv/timeoutMs", 2000}, {"kiv/toolUseId", "use-1"}, {"kiv/runId", "run-1"}}));

  // Layers: the trimmed name is sent; data passes through.
  EXPECT_EQ(value("ae_reference_layers", {{"request", {{"compName", "  Main  "}}}}), layers_data);
  EXPECT_EQ(last_call()["arguments"], Json({{"compName", "Main"}}));
  // A name that is blank after trimming and a name that is missing are both refused, but with
  // different texts: the first by the command's own check, the second as invalid arguments. The
  // blank one is shown to send nothing.
  const auto before = tool_calls().size();
  auto blank = call("ae_reference_layers", {{"request", {{"compName", " \t "}}}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Missing compName for AE reference layer lookup.");
  EXPECT_EQ(tool_calls().size(), before);
  auto missing = call("ae_reference_layers", {{"request", Json::object()}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<std::string>().starts_with("invalid args `request` for command `ae_reference_layers`: "));

  // Snapshot: a blank name is not sent; array data gives the fallback.
  const Json snapshot = value("ae_reference_snapshot", {{"request", {{"compName", "  "}}}});
  EXPECT_EQ(last_call()["arguments"], Json::object());
  EXPECT_EQ(snapshot, Json({{"projectName", nullptr},
                            {"activeCompName", nullptr},
                            {"selectedCompName", nullptr},
                            {"status", "Kiv Runtime did not return a reference snapshot."},
                            {"source", "none"},
                            {"comps", Json::array()},
                            {"layers", Json::array()}}));
  // A request may also be an array that gives its fields by position. The second place is
  // compName, and it is trimmed just as in the object form.
  value("ae_reference_snapshot", {{"request", Json::array({nullptr, " Main ", nullptr})}});
  EXPECT_EQ(last_call()["arguments"], Json({{"compName", "Main"}}));

  // Array data and failures of the layers tool.
  fake_.write_scenario({{"tools",
                         {{"kiv_reference_layers", {{"structured", {{"ok", true}, {"data", Json::array({1})}}}}},
                          {"kiv_reference_snapshot", {{"structured", {{"ok", false}, {"summary", "No project."}}}}}}}});
  // The fallback for layers repeats the trimmed name that was asked for as selectedCompName, where
  // the snapshot's fallback above has null.
  EXPECT_EQ(value("ae_reference_layers", {{"request", {{"compName", " Main "}}}}),
            Json({{"selectedCompName", "Main"},
                  {"status", "Kiv Runtime did not return reference layers."},
                  {"layers", Json::array()}}));
  // A failed tool becomes a refusal here, not an ok false answer. Its text is the summary if there
  // is one; the layers case below has none and gets the command's fixed sentence.
  auto failed = call("ae_reference_snapshot", {{"request", Json::object()}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No project.");
  fake_.write_scenario({{"tools", {{"kiv_reference_layers", {{"structured", {{"ok", false}}}}}}}});
  auto layers_failed = call("ae_reference_layers", {{"request", {{"compName", "Main"}}}});
  ASSERT_FALSE(layers_failed);
  EXPECT_EQ(layers_failed.error(), "Kiv Runtime failed to load AE reference layers.");
}

TEST_F(RuntimeCommandsTest, ReferenceResolveOfACancelledRunAnswersWithoutCalling) {
  // The run is cancelled before anything has used its id, so the registry must remember ids it has
  // not met yet. The registry is global to the process, so the id should stay unique to this test;
  // a reused one could cancel another test's run.
  global_run_registry().cancel_run("run-cancelled-early");
  const Json resolved =
      value("ae_reference_resolve", {{"request", {{"toolName", "x"}, {"localRunId", "run-cancelled-early"}}}});
  EXPECT_EQ(resolved["ok"], false);
  EXPECT_EQ(resolved["toolName"], "kiv_reference_resolve");
  EXPECT_EQ(resolved["result"]["error"]["code"], "CANCELLED_NOT_STARTED");
  // The cancellation is noticed before sending, which is why the code can say that the work was
  // not started.
  EXPECT_TRUE(tool_calls().empty());
}

}  // namespace
}  // namespace kiv
