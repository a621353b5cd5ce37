// kiv_run_skill: finding and building the run from a shipped Skill, the JSX sent to the
// fake runtime with its idempotency keys, the read-back choice, and the three result forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_runtime.hpp"
#include "runtime/runtime_sidecar.hpp"
#include "tools/core_tools.hpp"
#include "tools/skill_run.hpp"
#include "tools_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SkillRunJson, EmbeddedJsonAndKeysAreFoundDepthFirst) {
  // Two layers are unwrapped here: the value is a string holding a JSON string literal, whose text
  // is in turn the object.
  EXPECT_EQ(parse_embedded_json(Json("\"{\\\"ok\\\":false}\"")), (Json{{"ok", false}}));
  EXPECT_EQ(parse_embedded_json(Json("not json")), Json("not json"));
  EXPECT_EQ(find_text_by_key(Json{{"a", Json::array({Json::array({{{"compName", "deep"}}})})}}, "compName"), "deep");
  // An empty string still counts as found, so the search does not go on to the nested "later".
  EXPECT_EQ(find_text_by_key(Json{{"compName", ""}, {"z", {{"compName", "later"}}}}, "compName"), "");
  // "b" is written first but "a" is found, so siblings are visited in key order.
  EXPECT_EQ(find_text_by_key(Json{{"b", {{"compName", "b"}}}, {"a", {{"compName", "a"}}}}, "compName"), "a");
  // A value that is not a string is no match.
  EXPECT_EQ(find_text_by_key(Json{{"compName", 3}}, "compName"), std::nullopt);
  // JavaScript engines before ES2019 treat U+2028 and U+2029 as line ends, which would break a
  // string literal, so both must reach the script as escapes.
  EXPECT_EQ(compose_skill_script(Json{{"t", "a\u2028b\u2029"}}, "run();"),
            "var KIV_PARAMS = {\"t\":\"a\\u2028b\\u2029\"};\nrun();");
}

// Fixture with two installed Skills and a sidecar that talks to a fake runtime. The runtime is not
// started by the constructor: a test that needs it calls start() with the tool replies first, then
// run_skill(), then looks at calls().
class SkillRun : public testing::ToolsApp {
 protected:
  SkillRun() : fake("sdk", Json::object()) {
    RuntimeSidecarConfig config;
    config.restart_backoff_base = 20ms;
    config.tool_ready_wait_cap = 5s;
    sidecar = testing::fake_runtime_sidecar(fake, config);
    // The tool is given only app_, so the sidecar has to be registered there to be the one the
    // tests control.
    app_.manage<RuntimeSidecar>(sidecar);
    skill("shot-maker", "name: shot-maker\n",
          "displayName: Shot Maker\nexecution:\n  type: script\n  scripts:\n    - path: ./scripts/run.jsx\n");
    // Differs from shot-maker in the capital S of its type, which is enough for the tool to refuse
    // it as not script-executed.
    skill("lower", "name: lower\n", "execution:\n  type: Script\n  scripts:\n    - path: scripts/run.jsx\n");
  }
  // The destructor body runs before members are destroyed, so the sidecar is shut down while the
  // fake runtime and app_ still exist.
  ~SkillRun() override { shutdown_runtime_sidecar(*sidecar); }

  void skill(const std::string& folder, const std::string& front, const std::string& kiv) {
    // Must lie under the same resources folder that ToolsApp hands to AppHandle.
    const fs::path root = home_.root() / "resources/KivSkills" / folder;
    fs::create_directories(root / "scripts");
    std::ofstream(root / "SKILL.md") << "---\n" << front << "---\n```kiv\n" << kiv << "```\n";
    std::ofstream(root / "scripts/run.jsx") << "doIt(KIV_PARAMS);";
  }
  void start(const Json& tools) {
    // The scenario is written before the supervisor starts, so the replies are in place for the
    // first connection.
    fake.write_scenario(Json{{"tools", tools}});
    ensure_runtime_supervisor(sidecar);
    // Waits up to 1000 x 10 ms, about 10 seconds, for a client. Running out of time raises nothing
    // here; the test's own expectations then fail.
    for (int i = 0; i < 1000 && !current_runtime_client(*sidecar); ++i) std::this_thread::sleep_for(10ms);
  }
  CoreToolOutcome run_skill(const Json& arguments, std::optional<std::string> key = std::nullopt) {
    return run(kiv_run_skill_tool(app_, arguments, SkillRunIds{"run-1", std::move(key), "tool-1"}));
  }
  std::vector<Json> calls() {
    std::vector<Json> found;
    for (auto& record : fake.records()) {
      // The fake records other traffic as well, so only tools/call messages are kept. The event is
      // tested first because only message records are read for a method.
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/call") {
        found.push_back(record["message"]["params"]);
      }
    }
    return found;
  }

  testing::FakeRuntime fake;
  std::shared_ptr<RuntimeSidecar> sidecar;
};

TEST_F(SkillRun, ArgumentsAndSkillsAreCheckedBeforeAfterEffectsIsCalled) {
  const struct {
    Json arguments;
    std::string code;
    std::string message;
  } cases[] = {
      {Json{{"name", "  "}}, "TOOL_FAILED", "Missing required argument: name"},
      {Json::array(), "TOOL_FAILED", "Missing required argument: name"},
      {Json{{"name", "shot-maker"}, {"parameters", nullptr}}, "INVALID_TOOL_ARGUMENTS",
       "kiv_run_skill parameters must be a JSON object"},
      {Json{{"name", " nothing "}}, "SKILL_NOT_FOUND", "Skill ' nothing ' is not installed or enabled."},
      {Json{{"name", "LOWER"}}, "TOOL_FAILED", "Skill 'lower' is not a script-executed Skill."},
  };
  // The unknown name is quoted with its blanks, while "LOWER" finds the Skill "lower" and fails
  // only on its type. start() is not called in this test, so no refusal depends on a connected
  // runtime.
  for (const auto& c : cases) {
    const auto result = run_skill(c.arguments);
    ASSERT_FALSE(result.has_value()) << c.arguments;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
  }
  EXPECT_TRUE(calls().empty());
  SkillManifest outside;
  outside.name = "outside";
  outside.execution_type = "script";
  // The first script is the entry, and a valid second one does not rescue it. The prefix is
  // matched exactly: a capital S, a missing slash and a leading blank are each refused.
  for (const char* entry : {"Scripts/run.jsx", "scripts", " ./scripts"}) {
    outside.scripts = {entry, "scripts/run.jsx"};
    EXPECT_EQ(build_skill_run_request(outside, Json::object()).error(),
              "Skill execution scripts must be stored under scripts/");
  }
}

TEST_F(SkillRun, ARunIsReadBackInTheCompositionTheRunnerNamed) {
  // The runner's data is JSON text inside the structured result, with compName two arrays deep.
  // The read-back tool is set to fail, to show what that does to the overall result.
  start({{"execute_raw_jsx", {{"structured", {{"ok", true}, {"data", "{\"ok\":true,\"made\":[[{\"compName\":\"Shot 1\"}]]}"}}}}},
         {"get_comp_tree", {{"structured", {{"ok", false}, {"error", {{"code", "X"}}}}}}}});
  // Blanks around the name and its letter case do not matter for the lookup.
  const auto result = run_skill(Json{{"name", " SHOT MAKER "}, {"parameters", {{"compName", "ignored"}, {"s", "a\u2028b"}}}},
                                " key-1 ");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The script's success decides this ok. The failed read-back appears only inside the evidence.
  EXPECT_EQ((*result)["ok"], true);
  EXPECT_EQ((*result)["summary"], "Executed Skill 'Shot Maker' from its installed runner and read back live AE state.");
  EXPECT_EQ((*result)["data"]["script"]["path"], "scripts/run.jsx");
  EXPECT_EQ((*result)["evidence"]["readbackTool"], "get_comp_tree");
  // "Shot 1" from the runner's answer wins over the compName "ignored" in the parameters.
  EXPECT_EQ((*result)["evidence"]["readbackArguments"], (Json{{"compName", "Shot 1"}, {"detail", "full"}}));
  EXPECT_EQ((*result)["evidence"]["result"]["ok"], false);
  const auto sent = calls();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0]["arguments"]["script"],
            "var KIV_PARAMS = {\"compName\":\"ignored\",\"s\":\"a\\u2028b\"};\ndoIt(KIV_PARAMS);");
  // The caller's key is trimmed and given one suffix per step, so the two calls of a run never
  // share a key.
  EXPECT_EQ(sent[0]["_meta"]["kiv/idempotencyKey"], "key-1:execute_raw_jsx");
  EXPECT_EQ(sent[1]["_meta"]["kiv/idempotencyKey"], "key-1:readback");
  EXPECT_EQ(sent[1]["_meta"]["kiv/runId"], "run-1");
}

TEST_F(SkillRun, ReportedAndRunFailuresAreResultsWithoutAReadBack) {
  // The outer ok says that the script ran, the inner one what the script reported. Here only the
  // inner one is false.
  start({{"execute_raw_jsx", {{"structured", {{"ok", true}, {"data", "{\"ok\":false}"}}}}}});
  const auto reported = run_skill(Json{{"name", "shot-maker"}});
  // A Skill that fails still yields a value with an error field. The error side is used for
  // refused calls, as in the argument test.
  ASSERT_TRUE(reported.has_value());
  EXPECT_EQ((*reported)["error"]["message"], "The installed Skill runner returned ok=false.");
  EXPECT_EQ((*reported)["data"]["execution"], (Json{{"ok", false}}));
  EXPECT_EQ((*reported)["summary"], "Skill 'Shot Maker' reported an execution failure.");
  // The running fake picks up the new scenario, so start() is not needed again. This time the tool
  // result itself is false.
  fake.write_scenario(Json{{"tools", {{"execute_raw_jsx", {{"structured", {{"ok", false}}}}}}}});
  const auto failed = run_skill(Json{{"name", "shot-maker"}});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["error"], (Json{{"code", "SKILL_EXECUTION_FAILED"}, {"message", "The Skill runner did not return ok=true."}}));
  EXPECT_EQ((*failed)["summary"], "Skill 'Shot Maker' could not run in After Effects.");
  // One script call for each of the two runs, and no read-back after either.
  EXPECT_EQ(calls().size(), 2U);
}

}  // namespace
}  // namespace kiv
