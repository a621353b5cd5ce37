/*
 * Checks jobs that are cancelled, time out or are repeated on their way to the panel. A call that
 * must be interrupted runs through std::async while the test thread cancels it by its localRunId.
 * Each script carries its own marker, so the emulator's dispatch records show whether it really
 * ran, whatever the host answered.
 */
#include <gtest/gtest.h>

#include <future>

#include "ae_runtime/ae_host_fixture.hpp"

namespace kiv {
namespace {

using testing::AeEmulatorHost;

class AeRuntimeJobs : public AeEmulatorHost {
 protected:
  // How many times host.jsx ran a script that contains the marker.
  std::size_t runs_of(const std::string& marker) {
    std::size_t count = 0;
    for (const Json& event : emulator_events("dispatch")) {
      // A dispatch without a script reads as an empty string and so does not count.
      if (event["args"].value("script", "").find(marker) != std::string::npos) ++count;
    }
    return count;
  }

  // Polls for the exact depth, so 0 waits for the queue to drain.
  bool queued_jobs(int depth) {
    return eventually([&] { return invoke("get_kiv_runtime_status", {{"healthOnly", true}})["queueDepth"] == depth; });
  }
};

TEST_F(AeRuntimeJobs, APausedPanelLeavesJobsUnstartedAndACancelledQueuedJobNeverRuns) {
  start();
  ASSERT_TRUE(panel_connected());
  set_control({{"paused", true}});
  // The panel's poll already open may still take one job: give it one, so later jobs queue.
  run_tool("get_project_info", Json::object(), {{"timeoutSeconds", 3}});

  auto cancelled = std::async(std::launch::async, [&] {
    return run_tool("execute_raw_jsx", {{"script", "'cancel-marker'"}}, {{"localRunId", "run-queued"}});
  });
  // Cancelling before the job is queued would test a different case, so the test waits for it to
  // show up.
  ASSERT_TRUE(queued_jobs(1));
  ASSERT_EQ(testing::invoke_command(*host_, "cancel_agent_run", {{"localRunId", "run-queued"}})["ok"], true);
  Json answer = cancelled.get();
  EXPECT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["result"]["error"]["code"], "CANCELLED");
  EXPECT_TRUE(queued_jobs(0));

  // The panel is still paused, so the one second runs out before the job is taken.
  Json late = run_tool("execute_raw_jsx", {{"script", "'late-marker'"}}, {{"timeoutSeconds", 1}});
  EXPECT_EQ(late["result"]["error"]["code"], "DEADLINE_EXCEEDED_NOT_STARTED") << late.dump();
  EXPECT_EQ(late["result"]["error"]["classification"], "recoverable");

  set_control(Json::object());
  // A job that runs after the pause shows the panel is taking work again, so the zero counts below
  // mean dropped jobs, not waiting ones.
  Json next = run_tool("execute_raw_jsx", {{"script", "'next-marker'"}});
  EXPECT_EQ(next["ok"], true) << next.dump();
  EXPECT_EQ(runs_of("late-marker"), 0u);
  EXPECT_EQ(runs_of("cancel-marker"), 0u);
  EXPECT_EQ(runs_of("next-marker"), 1u);
}

TEST_F(AeRuntimeJobs, ATakenJobsResultIsDroppedAfterCancelAndTheNextCallIsAnswered) {
  start();
  ASSERT_TRUE(panel_connected());
  // Fifteen seconds leave time to cancel after the dispatch is recorded but before the result
  // comes back.
  set_control({{"evalDelayMs", 15000}});
  auto cancelled = std::async(std::launch::async, [&] {
    return run_tool("execute_raw_jsx", {{"script", "'taken-marker'"}}, {{"localRunId", "run-taken"}});
  });
  ASSERT_TRUE(eventually([&] { return runs_of("taken-marker") == 1; }));
  ASSERT_EQ(testing::invoke_command(*host_, "cancel_agent_run", {{"localRunId", "run-taken"}})["ok"], true);
  Json answer = cancelled.get();
  EXPECT_EQ(answer["result"]["error"]["code"], "CANCELLED") << answer.dump();
  set_control(Json::object());
  Json next = run_tool("execute_raw_jsx", {{"script", "'after-marker'"}});
  EXPECT_EQ(next["ok"], true) << next.dump();
  // The cancelled job's late result must not be handed to this call.
  EXPECT_EQ(next["result"]["data"]["result"], "after-marker");
}

TEST_F(AeRuntimeJobs, ARepeatedIdempotencyKeyRunsAChangingToolOnce) {
  start();
  ASSERT_TRUE(panel_connected());
  // The script returns the id of a newly added composition, so equal results mean a replayed
  // answer and a different one means a second run.
  Json script = {{"script", "app.project.items.addComp('Extra', 100, 100, 1, 2, 24).id"}};
  Json first = run_tool("execute_raw_jsx", script, {{"idempotencyKey", "key-1"}});
  Json second = run_tool("execute_raw_jsx", script, {{"idempotencyKey", "key-1"}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(second["result"], first["result"]);
  EXPECT_EQ(runs_of("addComp('Extra'"), 1u);
  Json third = run_tool("execute_raw_jsx", script, {{"idempotencyKey", "key-2"}});
  EXPECT_EQ(runs_of("addComp('Extra'"), 2u);
  EXPECT_NE(third["result"]["data"]["result"], first["result"]["data"]["result"]);
}

}  // namespace
}  // namespace kiv
