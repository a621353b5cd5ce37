// The agent's media tools carried out in-process: the fake sidecar's session "s", the SDK
// fake runtime naming the project, the loopback Kiv-Server scripting the job and a second
// loopback server as object storage. The test plays the page where the tool asks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "agent_host_fixture.hpp"
#include "base/sha256.hpp"
#include "base/time.hpp"
#include "fakes/kiv_server/attachment_routes.hpp"
#include "files/app_services.hpp"
#include "harness/media_generation_tool.hpp"
#include "harness/media_host_request.hpp"
#include "harness/reference_upload.hpp"
#include "media/attachment_store.hpp"
#include "support/run_tool.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentHostTest;
using testing::FakeBackend;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::structured;

// Binary mode keeps the bytes exact for comparison with uploads and saved files. A file that
// cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The cast through unsigned char keeps each value in 0 to 255. With a signed char, the byte 0x89
// would otherwise become -119 instead of 137.
std::vector<int> byte_list(const std::string& bytes) {
  std::vector<int> values;
  for (const char c : bytes) values.push_back(static_cast<unsigned char>(c));
  return values;
}

// Fixture that joins the host to a scripted backend. Tests set the script with script_job and the
// served bytes in file_, open a call with open_call and pass its event to execute; the backend's
// handler then calls answer() for the requests this causes. mutex_ guards the script and its poll
// counter between the test and the handler. file_, routes_ and model_record_ are set without it,
// before the call that reads them starts.
class MediaTool : public AgentHostTest {
 protected:
  void SetUp() override {
    start(Json{{"serverUrl", backend_.base_url()},
               {"sessionToken", "tok-a"},
               {"installationId", "inst-1"},
               {"model", "model-1"}});
    fs::create_directories(project_dir());
    use_runtime({{"tools",
                  {{"get_project",
                    structured({{"ok", true}, {"data", {{"projectPath", (project_dir() / "shot.aep").string()}}}})}}}});
    // Millisecond pacing keeps polling tests short: a pollAfterMs of 1 is raised to the 5 ms
    // floor. The object is held by the app, so a test can change a budget later through
    // app_.state.
    app_.manage(std::make_shared<MediaToolTiming>(MediaToolTiming{.image_budget = 20s,
                                                                  .model_budget = 20s,
                                                                  .poll_floor = 5ms,
                                                                  .poll_default = 10ms,
                                                                  .model_poll_ceiling = 20ms}));
    services_->run_media_generation_tool = run_media_generation_tool;
    backend_.set_script([this](const RecordedRequest& request) { return answer(request); });
  }

  fs::path project_dir() const { return dir_.path() / "proj"; }

  // The value is copied out while host_mutex is held, so the caller can use it after the lock is
  // gone.
  Json config() {
    std::lock_guard host(state().host_mutex);
    return *session_config_value(state().host, "s");
  }

  // The tool call "m<n>" opened in the host as the sidecar would, and its event.
  Json open_call(const std::string& tool, Json arguments) {
    // The counter starts anew with each test's fixture, which is why tests can name their first
    // call m1 and their second m2.
    const std::string id = "m" + std::to_string(++calls_);
    Json payload = {{"requestId", id},
                    {"target", "server"},
                    {"toolName", tool},
                    {"deadlineAt", unix_millis_now() + 60'000},
                    {"billingTurnId", "turn-1"},
                    {"arguments", std::move(arguments)}};
    // The host has to admit the request before the tool runs, since progress and phase are kept
    // under its id. The payload is used here first and moved into the host event afterwards.
    EXPECT_TRUE(sidecar_event("tool.invoke", payload, Json{{"runId", run_id_}}).has_value());
    return host_event(std::move(payload));
  }

  // The tool.progress records shown for the call, in order.
  std::vector<Json> progress_of(const std::string& call_id) {
    // Two filters apply: the outer event must be client_tool.progress, and the record inside it
    // must be tool.progress for this call id.
    std::vector<Json> found;
    for (const Json& event : shell_->harness_events()) {
      if (event.value("type", "") != "client_tool.progress") continue;
      const Json record = event["payload"].value("event", Json::object());
      if (record.value("type", "") == "tool.progress" && record.value("callId", "") == call_id) found.push_back(record);
    }
    return found;
  }

  // The job: the created record, then one record per poll (the last repeats).
  void script_job(Json created, std::vector<Json> polls) {
    // Resetting polled_ makes a new script start at its first record. An empty polls list fits
    // only a job that is never polled, since answer() would find no record to return and at()
    // would throw.
    std::lock_guard lock(mutex_);
    created_ = std::move(created);
    polls_ = std::move(polls);
    polled_ = 0;
  }

  // Matches any part of the path. A trailing slash therefore matters: /api/images/jobs/ counts
  // polls of image jobs but not the POST path that creates them, which has no slash at its end.
  std::vector<RecordedRequest> sent(std::string_view method, std::string_view path_part) const {
    std::vector<RecordedRequest> found;
    for (auto& request : backend_.requests()) {
      if (request.method == method && request.path.find(path_part) != std::string::npos) found.push_back(request);
    }
    return found;
  }

  // The order of the branches matters. Attachment routes get the first look, and the /download
  // check stands before the general /api/ GET, because a download path under /api/ would otherwise
  // use up a poll record and receive the wrong body. Whatever matches no branch gets a 404.
  ScriptedReply answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    if (auto reply = testing::attachment_route(routes_, request)) return *reply;
    if (request.method == "POST" && (request.path == "/api/images/jobs" || request.path == "/api/3d/jobs")) {
      return ScriptedReply{.body = created_.dump()};
    }
    if (request.method == "GET" && request.path.ends_with("/download")) return ScriptedReply{.body = model_record_.dump()};
    if (request.method == "GET" && request.path.starts_with("/api/")) {
      // With two records, polls 0 and 1 take records 0 and 1, and a sixth poll takes min(5, 1),
      // again record 1. A script can thus end in a state that lasts.
      const Json& record = polls_.at(std::min(polled_, polls_.size() - 1));
      ++polled_;
      return ScriptedReply{.body = record.dump()};
    }
    if (request.path.starts_with("/files/")) return ScriptedReply{.body = file_, .content_type = "application/octet-stream"};
    return ScriptedReply{.status = 404, .body = "{}"};
  }

  std::string file_url(const std::string& name) const { return backend_.base_url() + "/files/" + name; }

  // A finished image job's result. It carries remote addresses in two places, the image's url and
  // the reuse note, so a test can check that neither reaches the agent. Entries in extra replace
  // fields of the same name.
  Json image_result(Json extra = Json::object()) const {
    Json result = {{"images", {{{"attachmentId", "att-img"}, {"id", "img-1"}, {"url", file_url("img-1.png")},
                                 {"width", 4}, {"height", 4}}}},
                   {"source", "library"},
                   {"reuse", {{"itemId", "lib-7"}, {"note", "seen at https://library.example/7"}}},
                   {"creditsSaved", 2},
                   {"usage", {{"credits", 3}}}};
    for (auto& [key, value] : extra.items()) result[key] = value;
    return result;
  }

  FakeBackend backend_;
  // Must be declared before routes_, because members are initialized in declaration order and the
  // presign reply below asks storage_ for its upload address. The signature in that reply matches
  // the one this storage is set up with.
  testing::FakeObjectStorage storage_{testing::ObjectStorageRules{"sig"}};
  std::mutex mutex_;
  testing::AttachmentRoutes routes_{200,
                                    {{"attachmentId", "att-ref"},
                                     {"upload",
                                      {{"headers", {{testing::kStorageSignatureHeader, "sig"}}},
                                       {"url", storage_.url("/bucket/ref")}}}}};
  Json created_ = Json::object();
  // Starts with one empty record, so a poll made before any script_job call still has something to
  // return.
  std::vector<Json> polls_{Json::object()};
  std::size_t polled_ = 0;
  Json model_record_ = Json::object();
  std::string file_;
  int calls_ = 0;
};

// Follows one image call from end to end: the reference is uploaded, the job is created with its
// attachment id, two polls are made, and the image is saved in the project's assets folder. The
// checks then go through the answer, the requests sent, the staged copy and the progress shown.
TEST_F(MediaTool, ImageJobUploadsReferencesPollsAndSavesTheResult) {
  const fs::path reference = project_dir() / "ref.png";
  testing::run_tool_ok({"convert", "-size", "4x4", "xc:red", reference.string()});
  file_ = read_file(reference);
  // The first poll names a different job id on purpose. The call must stay with job-1, which the
  // answer's jobId and the two GETs on job-1 confirm further down.
  script_job(Json{{"id", "job-1"}, {"status", "queued"}, {"pollAfterMs", 1}},
             {Json{{"id", "other"}, {"status", "running"}, {"progress", 0.5}},
              Json{{"status", "succeeded"}, {"progress", 1}, {"result", image_result()}}});

  const Json event = open_call("generate_image", Json{{"request", {{"prompt", "a red square"}, {"clientJobId", "c-1"}}},
                                                      {"referencePaths", {reference.string(), reference.string()}}});
  const auto answer = execute(event, config());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& media = (*answer)["hostMedia"];
  ASSERT_EQ(media["jobId"], "job-1") << *answer;
  const Json& result = media["result"];
  EXPECT_EQ(result["source"], "library");
  // The whole note is replaced, not just the address within it; the item id, which holds no
  // address, passes unchanged.
  EXPECT_EQ(result["reuse"], (Json{{"itemId", "lib-7"}, {"note", "[remote URL omitted]"}}));
  EXPECT_EQ(result["creditsSaved"], 2);
  // Lifted out of the job result's usage object to the top level of the answer.
  EXPECT_EQ(result["credits"], 3);
  EXPECT_EQ(result["clientJobId"], "c-1");
  EXPECT_EQ(result["attachmentId"], "att-img");
  EXPECT_FALSE(result.contains("url"));
  // A wider net than the url check above: no top-level string of the result, whatever its key, may
  // still contain http.
  for (const auto& [key, value] : result.items()) {
    if (value.is_string()) {
      EXPECT_EQ(value.get<std::string>().find("http"), std::string::npos) << key;
    }
  }
  const fs::path saved = result["path"].get<std::string>();
  EXPECT_EQ(saved.parent_path(), *current_project_root(app_) / "assets");
  EXPECT_EQ(read_file(saved), file_);

  // One upload for the path listed twice; its id goes with the job's request.
  EXPECT_EQ(sent("POST", "/api/attachments/presign").size(), 1u);
  EXPECT_EQ(storage_.object("/bucket/ref"), file_);
  const auto creates = sent("POST", "/api/images/jobs");
  ASSERT_EQ(creates.size(), 1u);
  // The path was listed twice but the job gets a single id, so duplicates are folded before the
  // upload and not sent on as two references.
  EXPECT_EQ(Json::parse(creates[0].body)["referenceAttachmentIds"], Json::array({"att-ref"}));
  EXPECT_EQ(creates[0].header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(creates[0].header("x-kiv-turn-id"), "turn-1");
  EXPECT_EQ(sent("GET", "/api/images/jobs/job-1").size(), 2u);
  // The staged copy is deleted in the background once uploaded.
  const auto attachments = app_attachments_dir();
  ASSERT_TRUE(attachments.has_value());
  EXPECT_TRUE(testing::wait_until([&] {
    std::error_code error;
    // With an error code passed in, a folder that cannot be opened gives an empty range, which
    // counts as nothing left behind.
    for (const auto& entry : fs::directory_iterator(*attachments, error)) {
      if (entry.path().filename().string().starts_with("host-ref-")) return false;
    }
    return true;
  }));

  std::vector<std::pair<std::string, double>> phases;
  for (const Json& progress : progress_of("m1")) phases.emplace_back(progress["phase"], progress["progress"].get<double>());
  // Three generating steps at 0 come before the job's own reports. Then the created record gives
  // queued, the running poll gives 0.5 and the succeeded poll gives 1. Downloading starts at 0.95,
  // so the number drops once after the job is done; the order is compared exactly.
  const std::vector<std::pair<std::string, double>> expected = {
      {"generating", 0}, {"generating", 0}, {"generating", 0}, {"queued", 0},        {"generating", 0.5},
      {"generating", 1}, {"downloading", 0.95}, {"downloading", 1}};
  EXPECT_EQ(phases, expected);
  const HarnessRequest request_state = request("m1");
  EXPECT_EQ(request_state.phase, "completed");
}

TEST(MediaPollWait, FollowsTheBackendsPaceWithinTheFloorAndTheModelCeiling) {
  // Uses the default timing, not the fixture's shortened one, so the numbers in the table are the
  // defaults.
  const MediaToolTiming timing;
  // 500 is raised to the floor of 1500, while 1501 passes unchanged. A negative, fractional,
  // textual or absent value falls back to 2000. 20000 is kept for an image job but cut to 8000 for
  // a model job.
  const struct {
    Json poll_after;  // null: absent
    long image_ms;
    long model_ms;
  } cases[] = {
      {500, 1500, 1500},   {1500, 1500, 1500},  {1501, 1501, 1501},   {-5, 2000, 2000},
      {2.5, 2000, 2000},   {"100", 2000, 2000}, {nullptr, 2000, 2000}, {20000, 20000, 8000},
  };
  for (const auto& c : cases) {
    // A null in the table leaves the key out of the job altogether; it is not sent as a null
    // value.
    const Json job = c.poll_after.is_null() ? Json{{"id", "j"}} : Json{{"id", "j"}, {"pollAfterMs", c.poll_after}};
    EXPECT_EQ(media_poll_wait(job, false, timing).count(), c.image_ms) << c.poll_after;
    EXPECT_EQ(media_poll_wait(job, true, timing).count(), c.model_ms) << c.poll_after;
  }
}

TEST_F(MediaTool, JobEndingsBudgetAndCancellation) {
  // Covers ways for a job to end. A missing status ends the call as a job failure without a poll.
  // In the budget case the requested wait of 400000 ms is far longer than the 200 ms budget, so
  // time runs out before the first poll. A job created as succeeded goes straight to its result.
  const struct {
    std::string name;
    Json created;
    std::vector<Json> polls;
    std::chrono::milliseconds budget;
    std::string kind;      // of the host media message; empty: a result
    std::size_t polls_sent;
  } cases[] = {
      {"failed", {{"id", "job-f"}, {"status", "running"}},
       {Json{{"status", "failed"}, {"error", {{"code", "content_policy"}, {"message", "refused for reasons"}}}}},
       20s, "job", 1},
      {"no status", {{"id", "job-n"}}, {}, 20s, "job", 0},
      {"budget", {{"id", "job-b"}, {"status", "running"}, {"pollAfterMs", 400000}}, {}, 200ms, "timeout", 0},
      {"already done", {{"id", "job-d"}, {"status", "succeeded"}, {"result", image_result()}}, {}, 20s, "", 0},
  };
  // Begins with the PNG signature but is no real image. It is what the already done case
  // downloads, and that case still expects a result.
  file_ = "\x89PNG\r\n\x1a\n-generated";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.state<MediaToolTiming>()->image_budget = c.budget;
    // Cases without polls get one empty record, so an unexpected poll shows up as a wrong count
    // below and not as an exception in the handler.
    script_job(c.created, c.polls.empty() ? std::vector<Json>{Json::object()} : c.polls);
    // The backend keeps its requests across the cases, so only the difference from this count
    // belongs to the current one.
    const auto polls_before = sent("GET", "/api/images/jobs/").size();
    const Json event = open_call("generate_image", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}}});
    const auto answer = execute(event, config());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const Json& media = (*answer)["hostMedia"];
    EXPECT_EQ(media["jobId"], c.created["id"]);
    EXPECT_EQ(sent("GET", "/api/images/jobs/").size() - polls_before, c.polls_sent);
    if (c.kind.empty()) {
      EXPECT_TRUE(media.contains("result")) << media;
      continue;
    }
    EXPECT_EQ(media["kind"], c.kind);
    const Json code = c.name == "failed" ? Json("content_policy") : Json("media_request_failed");
    // The exact comparison shows that the code is all the agent gets of the job: the backend's
    // message, refused for reasons, is left out.
    EXPECT_EQ(media["job"], (Json{{"error", {{"code", code}}}}));
  }

  // The run is cancelled while its job is polled: cancelled, and nothing saved.
  const fs::path assets = *current_project_root(app_) / "assets";
  // Counts the entries in assets. If the folder cannot be opened, the iterator equals the end and
  // the count is 0, so the comparison works even when nothing was ever saved.
  const auto files_in_assets = [&] {
    std::error_code error;
    return std::distance(fs::directory_iterator(assets, error), fs::directory_iterator());
  };
  const auto saved_before = files_in_assets();
  app_.state<MediaToolTiming>()->image_budget = 20s;
  // The single running record repeats without end, so the job cannot finish by itself and
  // cancellation is what should stop the call.
  script_job(Json{{"id", "job-c"}, {"status", "queued"}}, {Json{{"status", "running"}}});
  const Json event = open_call("generate_image", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}}});
  // The call blocks until it has an answer, so it runs on another thread while this one watches
  // the polls and cancels the run.
  auto running = std::async(std::launch::async, [&] { return execute(event, config()); });
  // Two polls prove that the call is inside its polling loop; cancelling earlier could hit the
  // creation step instead.
  ASSERT_TRUE(testing::wait_until([&] { return sent("GET", "/api/images/jobs/job-c").size() >= 2; }));
  EXPECT_TRUE(call("cancel_agent_run", {{"localRunId", run_id_}}).has_value());
  const auto cancelled = running.get();
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  EXPECT_EQ((*cancelled)["hostMedia"]["kind"], "cancelled");
  EXPECT_EQ((*cancelled)["hostMedia"]["jobId"], "job-c");
  EXPECT_EQ(files_in_assets(), saved_before);
}

TEST_F(MediaTool, FailuresAreLabelledByHowFarTheCallCame) {
  // A reference that cannot be uploaded fails before the job: "reference".
  const fs::path reference = project_dir() / "ref.png";
  testing::run_tool_ok({"convert", "-size", "2x2", "xc:blue", reference.string()});
  // The reply has a code but no message, so the code is passed on and the message checked below is
  // the tool's general one.
  routes_.presign_status = 500;
  routes_.presign_reply = Json{{"error", {{"code", "presign_down"}}}};
  auto answer = execute(open_call("generate_image", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}},
                                                         {"referencePaths", {reference.string()}}}),
                        config());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "reference");
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["code"], "presign_down");
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["message"], "Kiv Server media request failed.");
  EXPECT_TRUE(sent("POST", "/api/images/jobs").empty());

  // A tool of another name reports "preparing" and reads the project first.
  answer = execute(open_call("Generate_Image", Json{{"request", {{"prompt", "p"}}}}), config());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "reference");
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["code"], "media_request_failed");
  EXPECT_EQ(progress_of("m2").size(), 1u);
  EXPECT_FALSE(runtime_calls("get_project").empty());

  // A job the backend refuses to create: "backend".
  backend_.set_script([](const RecordedRequest&) {
    return ScriptedReply{.status = 429, .body = R"({"error":{"code":"rate_limited","message":"slow down"}})"};
  });
  // Without reference paths there is no upload, so creating the job is the step that meets the
  // 429. The answer has a null jobId, as no job came into being, and marks this status as
  // retryable.
  answer = execute(open_call("generate_3d", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}}}), config());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "backend");
  EXPECT_EQ((*answer)["hostMedia"]["jobId"], nullptr);
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["code"], "rate_limited");
  EXPECT_EQ((*answer)["hostMedia"]["backendError"]["retryable"], true);
}

TEST_F(MediaTool, DesignAnswersTheReplyWithoutProgress) {
  // The brief has spaces at both ends, and the prompt that comes back contains it trimmed.
  // answer() has no branch of its own for the prompts path, so the reply comes from
  // attachment_route.
  const auto answer = execute(open_call("design_image_prompt", Json{{"request", {{"brief", " owl at dusk "}}}}), config());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (Json{{"hostMedia", {{"jobId", nullptr}, {"result", {{"prompt", "designed: owl at dusk"}}}}}}));
  EXPECT_TRUE(progress_of("m1").empty());
  EXPECT_EQ(sent("POST", "/api/images/prompts").back().header("Authorization"), "Bearer tok-a");
}

TEST_F(MediaTool, StepsRenewARefusedTokenOnceThroughThePage) {
  // Refuses the session's first token and hands requests with any other token to the normal
  // script, so the call can go on only after a renewal.
  backend_.set_script([this](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer tok-a") return ScriptedReply{.status = 401, .body = "{}"};
    return answer(request);
  });
  // A job created as failed ends without a poll, which is why the empty list is enough. Getting
  // the kind job afterwards shows that creation succeeded with the new token.
  script_job(Json{{"id", "job-r"}, {"status", "failed"}}, {});
  const Json event = open_call("generate_3d", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}}});
  // The call waits for the page's answer, so it needs its own thread while this one plays the
  // page.
  auto renewed = std::async(std::launch::async, [&] { return execute(event, config()); });
  answer_next_auth_refresh(Json{{"sessionToken", "tok-b"}});
  const auto answer = renewed.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "job");
  std::vector<std::string> tokens;
  for (const auto& request : sent("POST", "/api/3d/jobs")) tokens.push_back(request.header("Authorization").value_or(""));
  // Exactly two attempts in this order: the refused token once, then the renewed one. A further
  // entry would mean the step was retried more than once.
  EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer tok-a", "Bearer tok-b"}));

  // A blank answer ends with the re-login envelope and leaves no waiter behind.
  backend_.set_script([](const RecordedRequest&) { return ScriptedReply{.status = 401, .body = "{}"}; });
  const Json again = open_call("generate_3d", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}}});
  auto refused = std::async(std::launch::async, [&] { return execute(again, config()); });
  answer_next_auth_refresh(Json{{"sessionToken", "  "}});
  const auto relogin = refused.get();
  ASSERT_TRUE(relogin.has_value());
  EXPECT_EQ((*relogin)["hostMedia"]["backendError"]["code"], "auth_required");
  EXPECT_EQ((*relogin)["hostMedia"]["backendError"]["status"], 401);
  EXPECT_EQ((*relogin)["hostMedia"]["kind"], "backend");
}

TEST_F(MediaTool, MediaRequestsRefuseUnknownActionsAndCompleteDownloads) {
  const BackendCommandConfig settings{std::nullopt, backend_.base_url(), "tok", std::nullopt, "inst-1", "model-1"};
  // Actions are compared exactly: a capital letter, a leading space or an empty string is enough
  // to be refused.
  for (const std::string action : {"Poll", " poll", ""}) {
    auto step = asio::co_spawn(app_.executor(),
                               execute_host_media_request(app_, settings, Json{{"id", "j"}}, action, nullptr,
                                                          std::make_shared<RunCancelFlag>(), false),
                               asio::use_future);
    EXPECT_EQ(step.get().error(), "Invalid media action") << action;
  }
  // A job needs an id that is a string; a missing one and the number 7 both fail. No request may
  // have gone out for these or for the bad actions, as the empty request list below checks.
  for (const Json& job : {Json::object(), Json{{"id", 7}}}) {
    auto step = asio::co_spawn(app_.executor(),
                               execute_host_media_request(app_, settings, job, "poll", nullptr,
                                                          std::make_shared<RunCancelFlag>(), true),
                               asio::use_future);
    EXPECT_FALSE(step.get().has_value());
  }
  EXPECT_TRUE(backend_.requests().empty());

  // Shows which source wins. A value already in the result stays, so high beats the image's low,
  // while a null width is filled from the first image with 1024. With no image, sizes and quality
  // become null and hasAlpha false. clientJobId follows the request, so old turns into null when
  // the request has none. Credits come from usage if present, otherwise the existing 5 remains.
  const struct {
    Json result;
    Json job;
    Json request;
    Json expected;
  } cases[] = {
      {{{"width", nullptr}, {"quality", "high"}},
       Json{{"result",
             {{"images", Json::array({Json{{"width", 1024}, {"quality", "low"}, {"hasAlpha", true}}})},
              {"usage", {{"credits", 3}}}}}},
       {{"clientJobId", "c-9"}},
       {{"width", 1024}, {"height", nullptr}, {"quality", "high"}, {"hasAlpha", true}, {"clientJobId", "c-9"}, {"credits", 3}}},
      {{{"credits", 5}, {"clientJobId", "old"}},
       {{"result", {{"images", Json::array()}}}},
       Json::object(),
       {{"width", nullptr}, {"height", nullptr}, {"quality", nullptr}, {"hasAlpha", false}, {"clientJobId", nullptr},
        {"credits", 5}}},
  };
  for (const auto& c : cases) {
    // The function edits its argument in place, so each case works on a copy of the constant table
    // entry.
    Json result = c.result;
    complete_image_download_result(result, c.job, c.request);
    EXPECT_EQ(result, c.expected);
  }
}

TEST_F(MediaTool, SvgReferencesAreRasterizedByThePage) {
  const fs::path svg = project_dir() / "logo.svg";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the converter and the tool read it.
  std::ofstream(svg) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="6" height="3"><rect width="6" height="3" fill="#0a0"/></svg>)";
  // This is the PNG the test hands over in the page's role, and the object in storage must equal
  // it byte for byte.
  const std::string png = testing::run_tool_ok({"rsvg-convert", svg.string()});
  script_job(Json{{"id", "job-s"}, {"status", "failed"}}, {});
  const Json event = open_call("generate_image", Json{{"request", {{"prompt", "p"}, {"clientJobId", "c"}}},
                                                      {"referencePaths", {svg.string()}}});
  // Runs on its own thread because the call stays blocked until the page's result arrives further
  // down.
  auto running = std::async(std::launch::async, [&] { return execute(event, config()); });

  // The page: sees the request, claims it and answers with the PNG it drew.
  ASSERT_TRUE(shell_->wait_for_event([](const Json& e) {
    return e.value("type", "") == "client_tool.request" && e["payload"].value("phase", "") == "rasterize_image_references";
  }));
  // While the page is at work, the request's arguments are not the agent's but the project folder
  // and the file to draw.
  EXPECT_EQ(request("m1").arguments, (Json{{"aeProjectDirectory", project_dir().string()}, {"path", svg.string()}}));
  const auto claimed = call("harness_claim_client_tool",
                            {{"sessionId", "s"}, {"generation", generation()}, {"requestId", "m1"}, {"clientInstanceId", "page-1"}});
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  // The claim has to come first, as its claimEpoch is sent back with the result together with the
  // same generation and phase.
  const auto answered = call("harness_client_tool_result", {{"sessionId", "s"},
                                                            {"generation", generation()},
                                                            {"requestId", "m1"},
                                                            {"claimEpoch", (*claimed)["claimEpoch"]},
                                                            {"phase", "rasterize_image_references"},
                                                            {"output", {{"bytes", byte_list(png)}}}});
  ASSERT_TRUE(answered.has_value()) << answered.error();
  const auto answer = running.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["hostMedia"]["kind"], "job");
  const auto presigns = sent("POST", "/api/attachments/presign");
  ASSERT_EQ(presigns.size(), 1u);
  const Json announced = Json::parse(presigns[0].body);
  // The upload is announced as what it now contains: the name changes from logo.svg to logo.png
  // along with the type.
  EXPECT_EQ(announced["filename"], "logo.png");
  EXPECT_EQ(announced["mimeType"], "image/png");
  EXPECT_EQ(announced["kind"], "image");
  EXPECT_EQ(storage_.object("/bucket/ref"), png);
}

TEST_F(MediaTool, RasterizedAnswersAreCheckedBeforeUse) {
  const fs::path wide = dir_.path() / "wide.png";
  const fs::path photo = dir_.path() / "photo.jpg";
  // One pixel wider than the accepted 4096 by 4096 image below, so the pair marks the limit on a
  // side from both directions.
  testing::run_tool_ok({"convert", "-size", "4097x1", "xc:white", wide.string()});
  testing::run_tool_ok({"convert", "-size", "2x2", "xc:white", photo.string()});
  testing::run_tool_ok({"convert", "-size", "4096x4096", "xc:white", "-define", "png:color-type=6",
                        (dir_.path() / "big.png").string()});
  // 256 and -1 lie just outside the range of a byte and fail while the list is read. The JPEG has
  // valid bytes but is no PNG, and an answer without bytes gets the same error as it. The wide
  // image is a PNG and fails on its size.
  const struct {
    Json answer;
    std::string error;  // empty: accepted
  } cases[] = {
      {Json{{"error", "Reference SVG rasterization failed"}}, "Invalid rasterized reference"},
      {Json{{"bytes", {137, 80, 256}}}, "SVG rasterization failed"},
      {Json{{"bytes", {137, 80, -1}}}, "SVG rasterization failed"},
      {Json{{"bytes", byte_list(read_file(photo))}}, "Invalid rasterized reference"},
      {Json{{"bytes", byte_list(read_file(wide))}}, "Invalid reference PNG"},
      {Json{{"bytes", byte_list(read_file(dir_.path() / "big.png"))}}, ""},
  };
  for (const auto& c : cases) {
    const auto checked = rasterized_reference_bytes(c.answer);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }

  const std::string first = next_reference_staging_id();
  const std::string second = next_reference_staging_id();
  const std::string prefix = "host-ref-" + std::to_string(::getpid()) + "-";
  ASSERT_TRUE(first.starts_with(prefix) && second.starts_with(prefix));
  // The number after the process id grows by one with each call, so copies staged by the same
  // process get different names, and the process id keeps two running processes apart.
  EXPECT_EQ(std::stoull(second.substr(prefix.size())), std::stoull(first.substr(prefix.size())) + 1);
  // Only the last extension is replaced, so a.b.svg becomes a.b.png. The leading dot of .hidden
  // does not start an extension, so .png is appended there, as it is for plain.
  for (const auto& [name, renamed] : std::vector<std::pair<std::string, std::string>>{
           {"logo.svg", "logo.png"}, {".hidden", ".hidden.png"}, {"a.b.svg", "a.b.png"}, {"plain", "plain.png"}}) {
    EXPECT_EQ(png_file_name(name), renamed);
  }
}

TEST_F(MediaTool, ReferenceUploadStopsAtTheFirstBadPath) {
  const fs::path good = project_dir() / "good.png";
  testing::run_tool_ok({"convert", "-size", "2x2", "xc:green", good.string()});
  const BackendCommandConfig settings{std::nullopt, backend_.base_url(), std::nullopt, std::nullopt, "inst-1", "model-1"};
  // Waiting on the future inside the lambda keeps folder and event alive until the coroutine has
  // finished with them. media_request belongs to the caller, which inspects it after each upload.
  auto upload = [&](Json paths, Json& media_request) {
    const Json event = open_call("generate_image", Json{{"referencePaths", std::move(paths)}});
    std::optional<std::string> folder = project_dir().string();
    return asio::co_spawn(app_.executor(), upload_reference_images(folder, app_, event, settings, media_request),
                          asio::use_future)
        .get();
  };

  Json media_request = {{"referenceAttachmentIds", {"keep"}}};
  // The first path is good and is uploaded, which accounts for the one presign request below. The
  // number 5 then stops the work, and the request keeps its old ids: new ones are not written for
  // a list that failed halfway.
  const auto refused = upload(Json{good.string(), 5}, media_request);
  EXPECT_EQ(refused.error(), "Invalid reference path");
  EXPECT_EQ(media_request["referenceAttachmentIds"], Json::array({"keep"}));
  EXPECT_EQ(sent("POST", "/api/attachments/presign").size(), 1u);

  // Outside every allowed folder, even after the project is read once more.
  const fs::path elsewhere = dir_.path() / "elsewhere" / "x.png";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(good, elsewhere);
  // A path that is not allowed causes one fresh read of the project before it is refused, since
  // the project may have moved; the count must rise by exactly one.
  const auto reads_before = runtime_calls("get_project").size();
  const auto outside = upload(Json{elsewhere.string()}, media_request);
  EXPECT_NE(outside.error().find("outside the allowed Kiv media folders"), std::string::npos) << outside.error();
  EXPECT_EQ(runtime_calls("get_project").size(), reads_before + 1);

  // A backend without presigned uploads: the reference fails and its staged copy goes.
  routes_.presign_status = 501;
  const auto unsupported = upload(Json{good.string()}, media_request);
  EXPECT_EQ(unsupported.error(), "Reference upload failed");
  const auto attachments = app_attachments_dir();
  ASSERT_TRUE(attachments.has_value());
  EXPECT_TRUE(testing::wait_until([&] {
    std::error_code error;
    // Begin equals end when the folder has no entries, so this waits until the staged copies of
    // all uploads in this test are gone, including the one whose upload failed.
    return fs::directory_iterator(*attachments, error) == fs::directory_iterator();
  }));

  // No paths: the ids the request had, as an array.
  Json plain = nullptr;
  EXPECT_TRUE(upload(nullptr, plain).has_value());
  EXPECT_EQ(plain, (Json{{"referenceAttachmentIds", Json::array()}}));
  Json numbered = 7;
  EXPECT_EQ(upload(nullptr, numbered).error(), "Invalid media request");
}

TEST_F(MediaTool, ModelJobSavesAVerifiedModel) {
  // Runs a Node script that writes a model into the test's folder and prints a JSON list
  // describing it. The quotes keep a folder name with spaces in one piece for the shell.
  const std::string command = std::string(KIV_TEST_NODE) + " " + KIV_GLTF_MODEL_WRITER + " '" + dir_.path().string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char chunk[4096];
  while (const auto count = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, count);
  // Checked before parsing, so a failed script is reported with its output and not as a JSON
  // error.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const Json written = Json::parse(out).at(0);
  file_ = read_file(written["file"].get<std::string>());
  // The hash is taken from the same bytes the backend will serve, so the download matches its
  // record.
  model_record_ = {{"attachmentId", "att-3d"}, {"sha256", sha256_hex(file_)}, {"url", file_url("model.glb")}};
  // The requested wait of 100000 ms is cut to the fixture's 20 ms ceiling for models; uncut, it
  // would outlast the 20 s budget before the first poll.
  script_job(Json{{"id", "job-3"}, {"status", "queued"}, {"pollAfterMs", 100000}}, {Json{{"status", "succeeded"}}});

  const auto answer = execute(open_call("generate_3d", Json{{"request", {{"prompt", "a box"}, {"clientJobId", "c-3"}}}}),
                              config());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const Json& result = (*answer)["hostMedia"]["result"];
  EXPECT_EQ((*answer)["hostMedia"]["jobId"], "job-3");
  EXPECT_EQ(result["faces"], written["faces"]);
  EXPECT_EQ(result["attachmentId"], "att-3d");
  // These fields belong to image results and must be absent here, not present as null.
  EXPECT_FALSE(result.contains("source") || result.contains("reuse") || result.contains("creditsSaved")) << result;
  const fs::path saved = result["path"].get<std::string>();
  // The file is named after the job id, not after model.glb in the download address.
  EXPECT_EQ(saved, *current_project_root(app_) / "assets" / "job-3.glb");
  EXPECT_EQ(read_file(saved), file_);
  EXPECT_EQ(request("m1").attachment_ids, std::vector<std::string>{"att-3d"});
}

}  // namespace
}  // namespace kiv
