/*
 * Runs host requests for runtime tools, core tools and media jobs in-process, and checks how each
 * is routed, refused, retried or timed out. A test builds an event with `host_event`, executes it,
 * and compares the answer with what the fake runtime, the core-tool double or the media-job double
 * saw. Doubles are installed in `services_` before the request that uses them. The run id is
 * shared by all requests of a test until the test changes it, which it must do after cancelling
 * that run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "agent_host_fixture.hpp"
#include "base/time.hpp"
#include "files/app_services.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::AgentHostTest;
using testing::structured;

class AgentHostRequests : public AgentHostTest {
 protected:
  void SetUp() override { start(); }

  // Only the path matters here; nothing creates the file. Its parent folder "proj" is what the
  // tests expect as read root and as the core tools' project folder.
  std::filesystem::path project() const { return dir_.path() / "proj" / "a.aep"; }
  Json project_envelope() const { return Json{{"ok", true}, {"data", {{"projectPath", project().string()}}}}; }

  // A core tool double: records each call and answers `answer`.
  void use_core_tool(Json answer) {
    // The captures live in the stored function object, not in the coroutine's frame, so the double
    // has to stay installed until its call has finished.
    services_->run_core_tool = [this, answer](AppHandle, CoreToolCall call) -> asio::awaitable<HostRequestOutcome> {
      std::lock_guard lock(mutex_);
      core_calls_.push_back(std::move(call));
      co_return answer;
    };
  }

  // Guards the recording, which happens on the executor. The tests read `core_calls_` after
  // `execute` has returned, when the call is complete.
  std::mutex mutex_;
  std::vector<CoreToolCall> core_calls_;
};

TEST_F(AgentHostRequests, ProjectChangingToolsBumpTheSessionAndASavedProjectTakesItsFiles) {
  const auto saved = dir_.path() / "proj" / "saved.aep";
  const Json save_ok = structured({{"ok", true}, {"data", {{"path", saved.string()}}}});
  use_runtime({{"tools",
                {{"ae_save_project", save_ok},
                 {"save_project", save_ok},
                 {"ae_ae_open_project", structured({{"ok", false}})},
                 {"get_project", structured({{"ok", true}, {"data", {{"projectPath", nullptr}}}})}}}});
  // The second entry has the same run id under another session, so its counter staying at 0 shows
  // that a change is counted per session and run, not per run alone.
  const auto entry = supervisor_->run_projects.entry("s", run_id_);
  const auto other = supervisor_->run_projects.entry("other", run_id_);

  auto answer = execute(host_event({{"requestId", "q1"}, {"target", "runtime"}, {"toolName", "ae_save_project"}}));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["toolName"], "ae_save_project");
  const Json migration = (*answer)["result"]["kivFilesMigration"];
  EXPECT_EQ(migration["ok"], true) << migration;
  EXPECT_TRUE(migration["paths"].contains("projectRoot"));
  const auto events = shell_->harness_events("kiv-project-files-migrated");
  ASSERT_EQ(events.size(), 1u);
  // The page's event and the `kivFilesMigration` part of the tool's result are the same JSON, so
  // both sides learn the same outcome.
  EXPECT_EQ(events[0], migration);
  EXPECT_EQ(entry->counter.load(), 1u);
  EXPECT_EQ(other->counter.load(), 0u);

  // The blanks around the name are deliberate: the answer, the runtime call and the recognition as
  // a saving tool all have to use the trimmed name.
  answer = execute(host_event({{"requestId", "q2"}, {"target", "runtime"}, {"toolName", " save_project "}}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["toolName"], "save_project");
  EXPECT_EQ(entry->counter.load(), 2u);
  EXPECT_EQ(runtime_calls("save_project").size(), 1u) << "the trimmed name is sent";

  // A saved path that is not an absolute project path: the page hears of the failed
  // migration, the save itself still answers ok.
  fake_->write_scenario({{"tools", {{"save_project", structured({{"ok", true}, {"data", {{"path", "saved.aep"}}}})}}}});
  answer = execute(host_event({{"requestId", "q3"}, {"target", "runtime"}, {"toolName", "save_project"}}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["result"]["kivFilesMigration"],
            (Json{{"error", "Expected an absolute .aep or .aepx path without traversal"}, {"ok", false}}));
  // Events add up over the test: two successful saves and the failed migration make three, and the
  // last one, at index 2, reports the failure.
  ASSERT_EQ(shell_->harness_events("kiv-project-files-migrated").size(), 3u);
  EXPECT_EQ(shell_->harness_events("kiv-project-files-migrated")[2]["ok"], false);

  fake_->write_scenario({{"tools",
                          {{"ae_ae_open_project", structured({{"ok", false}})},
                           {"get_project", structured({{"ok", true}, {"data", {{"projectPath", nullptr}}}})}}}});
  for (const char* name : {"ae_ae_open_project", "get_project"}) {
    answer = execute(host_event({{"requestId", std::string("q-") + name}, {"target", "runtime"}, {"toolName", name}}));
    ASSERT_TRUE(answer.has_value());
  }
  // The three counts are the three saves. The third counts although its migration failed, because
  // the save itself succeeded.
  EXPECT_EQ(entry->counter.load(), 3u) << "a failed open and a read change nothing";
}

TEST_F(AgentHostRequests, InternalToolsAreRefusedUnsentAndProjectToolsGetReadRoots) {
  use_runtime({{"project", project_envelope()},
               {"tools", {{"analyze_audio", structured({{"ok", true}})}, {"import_asset", structured({{"ok", true}})}}}});
  services_->core_path_roots = [](const AppHandle&, const std::optional<std::string>& folder)
      -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"/workspace", folder.value_or("<none>")};
  };

  // The refusal is a value shaped like a tool result, with `not_started` telling the agent that
  // nothing was executed.
  auto refused = execute(host_event({{"requestId", "q1"}, {"target", "runtime"}, {"toolName", "kiv_runtime_status"}}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["result"]["error"]["code"], "UNKNOWN_TOOL");
  EXPECT_EQ((*refused)["result"]["error"]["classification"], "fatal");
  EXPECT_EQ((*refused)["result"]["execution"]["outcome"], "not_started");

  auto audio = execute(host_event({{"requestId", "q2"}, {"target", "runtime"}, {"toolName", "analyze_audio"}}));
  ASSERT_TRUE(audio.has_value()) << audio.error();
  EXPECT_EQ((*audio)["ok"], true);
  const auto calls = runtime_calls("analyze_audio");
  ASSERT_EQ(calls.size(), 1u);
  // The roots travel in the call's `_meta`, apart from the tool's arguments. The second is the
  // folder of the project path: ".../proj/a.aep" gives ".../proj".
  EXPECT_EQ(calls[0]["params"]["_meta"]["kiv/readRoots"],
            (Json{"/workspace", (dir_.path() / "proj").string()}));
  EXPECT_TRUE(runtime_calls("kiv_runtime_status").empty());

  // A tool that reads a file the model names gets the same roots, so the runtime can hold
  // the path to them.
  auto import = execute(host_event({{"requestId", "q2b"}, {"target", "runtime"}, {"toolName", "import_asset"}}));
  ASSERT_TRUE(import.has_value()) << import.error();
  ASSERT_EQ(runtime_calls("import_asset").size(), 1u);
  EXPECT_EQ(runtime_calls("import_asset")[0]["params"]["_meta"]["kiv/readRoots"],
            (Json{"/workspace", (dir_.path() / "proj").string()}));

  // The project info now succeeds but has no `projectPath`. The roots can't be determined, so the
  // request ends as an error before the tool is called.
  fake_->write_scenario({{"project", {{"ok", true}, {"data", {{"projectName", "x"}}}}},
                         {"tools", {{"analyze_audio", structured({{"ok", true}})}}}});
  auto missing = execute(host_event({{"requestId", "q3"}, {"target", "runtime"}, {"toolName", "analyze_audio"}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Runtime project info is missing projectPath");
  // The fake's records outlive a change of scenario, so the 1 is the earlier successful call.
  EXPECT_EQ(runtime_calls("analyze_audio").size(), 1u) << "the tool is not called";
}

TEST_F(AgentHostRequests, ACancelledRunIsRefusedBeforeItsTargetIsRead) {
  // The registry is shared by the whole process, but the fixture gives each test its own run id,
  // so this cancellation does not reach other tests.
  global_run_registry().cancel_run(run_id_);
  // "Core" with a capital is not a valid target, as the live run below shows. Getting
  // TOOL_CANCELLED here therefore proves that cancellation is checked first.
  auto refused = execute(host_event({{"requestId", "q1"}, {"target", "Core"}, {"toolName", "copy_files"}}));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (Json{{"error", {{"code", "TOOL_CANCELLED"}, {"message", "Run cancelled"}}},
                            {"execution", {{"outcome", "not_started"}}},
                            {"ok", false},
                            {"toolName", "copy_files"}}));
  // A cancelled id stays cancelled, so the remaining checks need a new one. `host_event` reads
  // `run_id_` when it builds the event, which makes this assignment enough.
  run_id_ += "-live";
  EXPECT_EQ(execute(host_event({{"requestId", "q2"}, {"target", "Core"}, {"toolName", "x"}})).error(),
            "Invalid host execution target");
  EXPECT_EQ(execute(host_event({{"target", "core"}, {"toolName", "x"}})).error(), "Missing tool use ID");
}

TEST_F(AgentHostRequests, APathRefusalRereadsTheProjectAndOnlyAFrameViewRunsAgain) {
  use_runtime({{"tools", {{"get_project", structured(project_envelope())}}}});
  // The double gives this refusal to every call, so a retry can't succeed and the number of calls
  // shows how often the host tries.
  const Json refusal = {{"ok", false}, {"result", {{"error", {{"code", "PATH_OUTSIDE_ALLOWED_ROOTS"}}}}}};
  use_core_tool(refusal);

  // Two tool calls and two project reads: the folder is read, the first call is refused, the
  // folder is read again and the view runs once more. The second refusal is returned as it is,
  // without a third attempt.
  auto frames = execute(host_event({{"requestId", "q1"}, {"target", "core"}, {"toolName", "view_frames"}}));
  ASSERT_TRUE(frames.has_value()) << frames.error();
  EXPECT_EQ(*frames, refusal);
  ASSERT_EQ(core_calls_.size(), 2u);
  EXPECT_EQ(core_calls_[0].project_folder, (dir_.path() / "proj").string());
  EXPECT_EQ(core_calls_[1].project_folder, (dir_.path() / "proj").string());
  // The key joins run id and request id, so it is unique across runs even where request ids
  // repeat.
  EXPECT_EQ(core_calls_[0].idempotency_key, run_id_ + ":q1");
  EXPECT_EQ(runtime_calls("get_project").size(), 2u);

  // Starts from the folder read after the previous refusal, so the one new project read comes from
  // its own refusal. The tool is not run again: the total goes from 2 to 3.
  auto copy = execute(host_event({{"requestId", "q2"}, {"target", "core"}, {"toolName", "copy_files"}}));
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(core_calls_.size(), 3u);
  EXPECT_EQ(runtime_calls("get_project").size(), 3u) << "cached until the refusal, then read again";

  // Gets the same path refusal, yet the project is not read at all: this tool is called without a
  // project folder, and its name reaches the double with the capital intact.
  auto other = execute(host_event({{"requestId", "q3"}, {"target", "core"}, {"toolName", "Remember"}}));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(core_calls_.back().tool_name, "Remember");
  EXPECT_FALSE(core_calls_.back().project_folder.has_value());
  EXPECT_EQ(runtime_calls("get_project").size(), 3u);
}

TEST_F(AgentHostRequests, CoreToolsWithoutAnImplementationSayWhatIsMissing) {
  // No double is installed here, so the service's default runs and its error names the function
  // that has to be provided.
  EXPECT_EQ(execute(host_event({{"requestId", "q1"}, {"target", "core"}, {"toolName", "kiv_other"}})).error(),
            "not implemented: run_core_tool");
}

TEST_F(AgentHostRequests, RememberPassesOnlyTextArgumentsUnderTheLocalAccount) {
  // Two values have the wrong type. The numeric `scope` must not make the call fail, and the
  // numeric account id counts as no account, so the text lands under `__local__`. The test reads
  // the memory file back, so the actual write is covered as well.
  auto answer = execute(host_event({{"requestId", "q1"},
                                    {"target", "core"},
                                    {"toolName", "remember"},
                                    {"arguments", {{"text", "Prefers 24 fps previews"}, {"scope", 5}}}}),
                        Json{{"accountId", 7}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ok"], true) << *answer;
  const auto root = kiv_files_system_root(app_);
  ASSERT_TRUE(root.has_value());
  std::ifstream memory(*root / "accounts" / "__local__" / "memory" / "MEMORY.md");
  std::stringstream text;
  text << memory.rdbuf();
  EXPECT_NE(text.str().find("Prefers 24 fps previews"), std::string::npos) << text.str();
}

class MediaRoute : public AgentHostRequests {
 protected:
  // A job double: sets the snapshot's job id, then waits for its cancel flag or answers.
  void use_media_job(std::optional<Json> answer, std::optional<std::string> failure = std::nullopt) {
    // Like the core-tool double, this must stay installed while a job runs, because the coroutine
    // uses the captures of the stored function.
    services_->run_media_generation_tool = [this, answer, failure](
                                               AppHandle, Json, Json, std::string, std::shared_ptr<RunCancelFlag> cancel,
                                               std::shared_ptr<MediaJobSnapshot> snapshot)
        -> asio::awaitable<HostRequestOutcome> {
      // Atomic because a test polls the count from its own thread while the job runs on the
      // executor.
      jobs_ += 1;
      // Set before any of the endings below, so a failure, a result, a cancellation and a timeout
      // can all be reported with the job's id.
      snapshot->set("jobId", "job-42");
      if (failure) co_return std::unexpected(*failure);
      if (answer) co_return *answer;
      snapshot->set("kind", "backend");
      co_await wait_for_run_cancel(cancel);
      // A marker for an answer that comes after the cancel flag. The tests expect "cancelled" or
      // "timeout" in its place, so the host must not pass it on.
      co_return Json{{"late", true}};
    };
  }
  // A null deadline leaves `deadlineAt` out altogether, which is how a request without a deadline
  // is made.
  Json media_event(Json deadline) {
    Json payload = {{"requestId", "m1"}, {"target", "server"}, {"toolName", "generate_image"}};
    if (!deadline.is_null()) payload["deadlineAt"] = std::move(deadline);
    return host_event(std::move(payload));
  }
  std::atomic<int> jobs_{0};
};

TEST_F(MediaRoute, NoUsableBudgetTimesOutWithoutAJob) {
  use_media_job(Json{{"hostMedia", {{"kind", "result"}}}});
  const Json timeout = {{"hostMedia",
                         {{"job", {{"error", {{"code", "media_request_failed"}}}}}, {"jobId", nullptr}, {"kind", "timeout"}}}};
  // The first deadline is 200 ms ahead, less than the 250 ms margin, so no time is left for a job.
  // The second is a floating-point number that also lies in the past, the third passed 5 seconds
  // ago, and the fourth is text. None falls back to the default budget that a missing deadline
  // gets.
  for (const Json& deadline : {Json(unix_millis_now() + 200), Json(1.7e12), Json(unix_millis_now() - 5000),
                               Json("9999999999999")}) {
    auto answer = execute(media_event(deadline));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, timeout) << deadline;
  }
  EXPECT_EQ(jobs_.load(), 0);
}

TEST_F(MediaRoute, WithoutADeadlineTheJobRunsWithinTheHostDefault) {
  use_media_job(Json{{"hostMedia", {{"kind", "result"}, {"result", 1}}}});
  auto done = execute(media_event(nullptr));
  ASSERT_TRUE(done.has_value());
  // The double's result has no job id; the host adds it from the snapshot.
  EXPECT_EQ(*done, (Json{{"hostMedia", {{"jobId", "job-42"}, {"kind", "result"}, {"result", 1}}}}));
  EXPECT_EQ(jobs_.load(), 1);
}

TEST_F(MediaRoute, AnswersFailuresAndCancellationsWithTheJobsId) {
  // The failure text is itself JSON. Its code and status are expected in `backendError`, and the
  // kind "reference" with the job id leaves the agent something to refer to.
  use_media_job(std::nullopt, R"({"code":"rate_limited","status":429,"retryable":true,"message":"x"})");
  auto failed = execute(media_event(unix_millis_now() + 60'000));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["hostMedia"]["kind"], "reference");
  EXPECT_EQ((*failed)["hostMedia"]["jobId"], "job-42");
  EXPECT_EQ((*failed)["hostMedia"]["backendError"]["code"], "rate_limited");
  EXPECT_EQ((*failed)["hostMedia"]["backendError"]["status"], 429);

  use_media_job(Json{{"hostMedia", {{"kind", "result"}, {"result", 1}}}});
  auto done = execute(media_event(unix_millis_now() + 60'000));
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(*done, (Json{{"hostMedia", {{"jobId", "job-42"}, {"kind", "result"}, {"result", 1}}}}));

  use_media_job(std::nullopt);
  // Spawned without waiting, since `execute` would block this thread and the run has to be
  // cancelled while the job is under way.
  auto cancelled = asio::co_spawn(app_.executor(), execute_agent_host_request(app_, media_event(unix_millis_now() + 60'000), Json::object()),
                                  asio::use_future);
  // The count runs over the whole test: the failed job and the finished one make two, so 3 means
  // that this job has started. Cancelling earlier could get the request refused before any job
  // exists.
  ASSERT_TRUE(testing::wait_until([&] { return jobs_.load() == 3; }));
  global_run_registry().cancel_run(run_id_);
  auto answer = cancelled.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "cancelled");
  EXPECT_EQ((*answer)["hostMedia"]["jobId"], "job-42");

  // The previous id is cancelled, and a request under it would be refused before reaching the
  // deadline.
  run_id_ += "-deadline";
  // Of the 600 ms, the 250 ms margin leaves about 350 ms, enough for the job to start and set its
  // id. That is why this timeout carries "job-42", while one without a job carries null.
  auto late = execute(media_event(unix_millis_now() + 600));
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ((*late)["hostMedia"]["kind"], "timeout");
  EXPECT_EQ((*late)["hostMedia"]["jobId"], "job-42");
}

TEST_F(MediaRoute, WithoutAMediaServiceTheFailureNamesIt) {
  // With no double installed the request still ends as a value. The missing service is reported
  // like a failed job, under the general code because the failure brings none of its own.
  auto answer = execute(media_event(unix_millis_now() + 60'000));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["code"], "media_request_failed");
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "reference");
}

}  // namespace
}  // namespace kiv
