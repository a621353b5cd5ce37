/*
 * Checks how resolve_run_project turns a get_project reply into a run's folder and how long that
 * answer is kept. The tests give the fake runtime a scenario, resolve for a tool event of session
 * "s", and count the recorded get_project calls, because only the count tells a cached answer from
 * a fresh one. Raising the session's project counter forces a new read. The result is an optional
 * inside an expected, so having no project is a success without a value, not an error.
 */
#include "harness/run_project_cache.hpp"

#include <gtest/gtest.h>

#include "agent_host_fixture.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AgentHostTest;

class RunProjectResolution : public AgentHostTest {
 protected:
  void SetUp() override { start(); }

  // Builds the fake's scenario for get_project. A delay holds the reply back so a test can act
  // while the read is still open.
  Json get_project(Json envelope, int delay_ms = 0) {
    Json behaviour = {{"structured", std::move(envelope)}};
    if (delay_ms) behaviour["delayMs"] = delay_ms;
    return Json{{"tools", {{"get_project", behaviour}}}};
  }
  Json request_event(const std::string& session = "s") {
    Json event = host_event({{"requestId", "q"}, {"toolName", "view_frames"}});
    event["sessionId"] = session;
    return event;
  }
  std::future<std::expected<std::optional<std::string>, std::string>> resolve(Json event) {
    return asio::co_spawn(app_.executor(), resolve_run_project(app_, std::move(event)), asio::use_future);
  }
};

TEST_F(RunProjectResolution, TheFolderComesFromTheProjectData) {
  struct Case {
    const char* name;
    Json data;
    std::optional<std::string> folder;
  };
  const std::string project = (dir_.path() / "p" / "a.aep").string();
  const Case cases[] = {
      {"directory wins", {{"projectDirectory", "/d"}, {"directory", "/e"}, {"projectPath", project}}, "/d"},
      {"directory", {{"directory", "/e"}, {"projectPath", project}}, "/e"},
      {"path", {{"projectPath", project}}, (dir_.path() / "p").string()},
      {"no project", {{"projectPath", nullptr}}, std::nullopt},
      {"empty directory", {{"projectDirectory", ""}, {"projectPath", nullptr}}, ""},
  };
  use_runtime(Json::object());
  for (const auto& c : cases) {
    fake_->write_scenario(get_project({{"ok", true}, {"data", c.data}}));
    // Session and run stay the same across the cases, so without this bump the second case would
    // get the "/d" cached by the first.
    bump_project_counter(supervisor_->run_projects, "s");
    const auto folder = resolve(request_event()).get();
    ASSERT_TRUE(folder.has_value()) << c.name << ": " << folder.error();
    EXPECT_EQ(*folder, c.folder) << c.name;
  }
  Json no_session = request_event();
  no_session.erase("sessionId");
  EXPECT_EQ(resolve(no_session).get().error(), "Missing session");
}

TEST_F(RunProjectResolution, OneReadPerRunUntilTheSessionIsBumped) {
  use_runtime(get_project({{"ok", false}, {"error", {{"code", "AE_NO_PROJECT"}}}}, 300));
  // The 300 ms reply leaves room for the second call to arrive while the first still reads; one
  // recorded call shows that they shared it.
  auto first = resolve(request_event());
  auto second = resolve(request_event());
  EXPECT_EQ(first.get().value(), std::optional<std::string>());
  EXPECT_EQ(second.get().value(), std::optional<std::string>());
  EXPECT_EQ(runtime_calls("get_project").size(), 1u) << "a failed read is cached too";

  // Another session's bump leaves this run's answer; a bump during a read reads again.
  bump_project_counter(supervisor_->run_projects, "other");
  EXPECT_EQ(resolve(request_event()).get().value(), std::optional<std::string>());
  EXPECT_EQ(runtime_calls("get_project").size(), 1u);
  fake_->write_scenario(get_project({{"ok", true}, {"data", {{"projectDirectory", "/new"}, {"projectPath", nullptr}}}}, 300));
  bump_project_counter(supervisor_->run_projects, "s");
  auto during = resolve(request_event());
  // The second recorded call proves that the read has begun, so the next bump lands inside its 300
  // ms delay. That makes its answer stale and a third call follows, whose answer is kept.
  ASSERT_TRUE(testing::wait_until([&] { return runtime_calls("get_project").size() == 2; }));
  bump_project_counter(supervisor_->run_projects, "s");
  EXPECT_EQ(during.get().value(), std::optional<std::string>("/new"));
  EXPECT_EQ(runtime_calls("get_project").size(), 3u);
  EXPECT_EQ(resolve(request_event()).get().value(), std::optional<std::string>("/new"));
  EXPECT_EQ(runtime_calls("get_project").size(), 3u);
}

TEST_F(RunProjectResolution, IdleEntriesArePrunedAt128) {
  use_runtime(get_project({{"ok", true}, {"data", {{"projectDirectory", "/d"}, {"projectPath", nullptr}}}}));
  ASSERT_TRUE(resolve(request_event()).get().has_value());
  // Holding the pointers keeps the entries in use: this run's entry plus 129 idle ones stay at
  // 130, above the limit of 128.
  std::vector<std::shared_ptr<RunProjectEntry>> held{supervisor_->run_projects.entry("s", run_id_)};
  for (int i = 0; i < 129; ++i) held.push_back(supervisor_->run_projects.entry("s", "idle-" + std::to_string(i)));
  EXPECT_EQ(supervisor_->run_projects.size(), 130u);
  // With no holder left, the next resolve drops the 130 entries, its own included, and puts one
  // back, hence size 1 and a second read.
  held.clear();
  ASSERT_TRUE(resolve(request_event()).get().has_value());
  EXPECT_EQ(supervisor_->run_projects.size(), 1u);
  EXPECT_EQ(runtime_calls("get_project").size(), 2u) << "the run's own cached answer went too";
}

}  // namespace
}  // namespace kiv
