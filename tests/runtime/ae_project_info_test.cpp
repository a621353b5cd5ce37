/*
 * Runs the project queries against a fake runtime behind a real sidecar object and checks both
 * their results and the tool calls they cause. A test writes a scenario of canned answers, runs
 * the coroutine on the shared async runtime, then reads the calls the fake recorded. Sidecar and
 * recording last for one whole test, so counts add up across its rows.
 */
#include <gtest/gtest.h>

#include "fake_runtime.hpp"
#include "runtime/ae_project_info.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRuntime;
using testing::FakeRuntime;

class AeProjectInfoTest : public ::testing::Test {
 protected:
  // The short restart backoff keeps a restart of the fake from slowing the tests.
  AeProjectInfoTest() : fake_("sdk", Json::object()), async_(AsyncRuntime::shared()) {
    RuntimeSidecarConfig config;
    config.restart_backoff_base = 20ms;
    sidecar_ = testing::fake_runtime_sidecar(fake_, config);
  }
  // The sidecar is shut down in the destructor body, while fake_ still exists; members are
  // destroyed only afterwards.
  ~AeProjectInfoTest() override { shutdown_runtime_sidecar(*sidecar_); }

  std::size_t calls_of(const std::string& tool) {
    std::size_t count = 0;
    for (auto& record : fake_.records()) {
      // Messages without a method give an empty string here, and the short circuit then keeps
      // params from being looked up in them.
      if (record["event"] == "message" && record["message"].value("method", "") == "tools/call" &&
          record["message"]["params"]["name"] == tool) {
        ++count;
      }
    }
    return count;
  }

  FakeRuntime fake_;
  AsyncRuntime& async_;
  std::shared_ptr<RuntimeSidecar> sidecar_;
};

TEST_F(AeProjectInfoTest, TheStatusToolIsAskedOnlyWhenTheAnswerDoesNotExplainItself) {
  struct Case {
    const char* name;
    Json project;
    Json status;
    std::string expected;
    std::size_t probes;
  };
  const Json project{{"ok", true}, {"data", {{"projectName", "Shot"}, {"projectPath", "/w/shot.aep"}, {"isSaved", true}}}};
  const Json disconnected{{"ok", true}, {"data", {{"panelConnected", false}}}};
  // A status probe is expected only when the failure code leaves the cause open. AE_NO_PROJECT
  // explains itself, and an answer without projectPath is a failure that no probe follows.
  const std::vector<Case> cases = {
      {"a project", project, disconnected, "/w/shot.aep", 0},
      {"no project", Json{{"ok", false}, {"error", {{"code", "AE_NO_PROJECT"}}}}, disconnected, "No active AE project", 0},
      {"cancelled, panel down", Json{{"ok", false}, {"error", {{"code", "CANCELLED"}}}}, disconnected,
       "AE connection unavailable", 1},
      {"unknown failure, panel up", Json{{"ok", false}, {"error", {{"code", "UNKNOWN_TOOL"}}}},
       Json{{"ok", true}, {"data", {{"panelConnected", true}}}}, "Could not read AE project information", 1},
      {"no projectPath", Json{{"ok", true}, {"data", {{"projectName", "Shot"}}}}, disconnected,
       "Could not read AE project information", 0},
  };
  // Running total, because calls_of counts from the start of the test: after the third row it is
  // 1, after the fourth 2.
  std::size_t probes = 0;
  for (const auto& c : cases) {
    fake_.write_scenario(Json{{"project", c.project}, {"status", c.status}});
    const auto info = async_.run(read_ae_project_info(sidecar_));
    // One expected column serves both outcomes, the path on success and the error text on failure.
    EXPECT_EQ(info ? (*info)["projectPath"].get<std::string>() : info.error(), c.expected) << c.name;
    probes += c.probes;
    EXPECT_EQ(calls_of("kiv_runtime_status"), probes) << c.name;
  }
  const auto calls = fake_.records();
  for (const auto& record : calls) {
    if (record["event"] == "message" && record["message"].value("method", "") == "tools/call" &&
        record["message"]["params"]["name"] == "kiv_runtime_status") {
      // Exact equality also rules out further arguments.
      EXPECT_EQ(record["message"]["params"]["arguments"], (Json{{"healthOnly", true}}));
      EXPECT_EQ(record["message"]["params"]["_meta"], (Json{{"kiv/timeoutMs", 4000}}));
    }
  }
}

TEST_F(AeProjectInfoTest, TrackingFollowsAnAnswerOrNoProjectAndKeepsTheProjectOtherwise) {
  fake_.write_scenario(Json{{"project", {{"ok", true}, {"data", {{"projectName", "Shot"}, {"projectPath", "/w/a.aep"}}}}}});
  EXPECT_EQ(async_.run(project_value_for_tracking(sidecar_)), (Json{{"projectName", "Shot"}, {"projectPath", "/w/a.aep"}}));
  fake_.write_scenario(Json{{"project", {{"ok", false}, {"error", {{"code", "AE_NO_PROJECT"}}}}}});
  EXPECT_EQ(async_.run(project_value_for_tracking(sidecar_)), (Json{{"projectPath", nullptr}}));
  fake_.write_scenario(Json{{"project", {{"ok", false}, {"error", {{"code", "AE_OUTCOME_UNKNOWN"}}}}}});
  // No value at all: the outcome is unknown, so the caller gets nothing to replace its tracked
  // project with.
  EXPECT_EQ(async_.run(project_value_for_tracking(sidecar_)), std::nullopt);
  fake_.write_scenario(Json{{"project", {{"ok", true}}}});
  // A success without data gives a present value that is JSON null, which differs from the nullopt
  // above.
  EXPECT_EQ(async_.run(project_value_for_tracking(sidecar_)), Json(nullptr));
}

}  // namespace
}  // namespace kiv
