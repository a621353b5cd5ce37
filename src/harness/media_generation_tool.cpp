/*
 * Runs one media tool call from the agent's request to the reply the agent receives. A prompt
 * design is a single backend call; an image or 3D model is a job that is created, polled until it
 * ends or its time budget runs out, and then downloaded. Each phase is reported on the open
 * request, and a report that fails ends the call. Cancelled, timed-out and unsuccessful jobs come
 * back as host media messages, whereas failed steps come back as errors. The shared media_state
 * carries the kind of work and, once known, the job id.
 */
#include "harness/media_generation_tool.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "base/json_members.hpp"
#include "base/path_segment.hpp"
#include "harness/host_request_reply.hpp"
#include "harness/media_host_step.hpp"
#include "harness/reference_upload.hpp"
#include "harness/run_project_cache.hpp"
#include "harness/session_backend_call.hpp"
#include "media/host_media_message.hpp"
#include "media/image_prompt_design.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

using MediaOutcome = std::expected<Json, std::string>;
using Clock = std::chrono::steady_clock;

// Timing registered with the app takes precedence; without it the defaults of MediaToolTiming
// apply.
MediaToolTiming timing_of(const AppHandle& app) {
  const auto managed = app.state<MediaToolTiming>();
  return managed ? *managed : MediaToolTiming{};
}

// The settings combine two sources: the billing turn comes from the payload of this request, the
// rest from the session's configuration. A missing installation id becomes an empty text, while
// the other members reach the decode as null.
std::expected<BackendCommandConfig, std::string> session_settings(const Json& session_config, const Json& host_request) {
  const std::string* installation = json_text_member(session_config, "installationId");
  const Json settings = {{"authorizationToken", json_member_or_null(session_config, "sessionToken")},
                         {"baseUrl", json_member_or_null(session_config, "serverUrl")},
                         {"billingTurnId", json_member_or_null(json_member_ref(host_request, "payload"), "billingTurnId")},
                         {"installationId", installation ? *installation : std::string()},
                         {"modelId", json_member_or_null(session_config, "model")}};
  return records::decode<BackendCommandConfig>(settings);
}

// Records a phase on the open request (and the job id on the call's state) and shows it.
std::expected<void, std::string> report_media_progress(const MediaToolContext& context, const Json& progress) {
  // Stored before the progress is shown, so the job id is on the shared state even when showing it
  // fails.
  if (const std::string* job_id = json_text_member(progress, "jobId")) context.media_state->set("jobId", *job_id);
  return emit_media_request_progress(context.app, context.host_request, progress);
}

asio::awaitable<MediaOutcome> design_prompt(AppHandle app, Json host_request, BackendCommandConfig settings,
                                            Json request, std::shared_ptr<MediaJobSnapshot> media_state) {
  media_state->set("kind", "backend");
  // The settings arrive as an argument on each call, so an attempt uses the ones it is handed; app
  // and request are captured by value because the work runs later, on the blocking pool.
  SessionBackendOperation operation = [app, request](BackendCommandConfig attempt) {
    return run_backend_request_on_pool(app.blocking_pool(), [request, attempt = std::move(attempt)] {
      return design_image_prompt(attempt, request);
    });
  };
  auto designing = call_backend_with_session_refresh(app, std::move(host_request), std::move(settings),
                                                     std::move(operation));
  auto reply = co_await std::move(designing);
  if (!reply) co_return reply;
  redact_remote_urls(*reply);
  co_return Json{{"hostMedia", {{"result", std::move(*reply)}}}};
}

// Sleeps for the wait, then reads the job once.
asio::awaitable<MediaOutcome> wait_then_poll(const MediaToolContext& context, std::chrono::milliseconds wait,
                                             std::string job_id) {
  // The context is held by reference, so the caller must keep it alive until this coroutine ends;
  // run_job does so by awaiting it with the context in its own frame.
  asio::steady_timer pause(co_await asio::this_coro::executor, wait);
  co_await pause.async_wait(asio::use_awaitable);
  auto polling = run_media_job_host_step(context, "poll", Json{{"id", std::move(job_id)}});
  co_return co_await std::move(polling);
}

// The next poll within the time left; none when the time ran out first.
asio::awaitable<std::optional<MediaOutcome>> poll_within(const MediaToolContext& context,
                                                         std::chrono::milliseconds wait, std::string job_id,
                                                         Clock::duration remaining) {
  using namespace asio::experimental::awaitable_operators;
  // One limit covers both the pause and the poll after it. With 3 seconds left and a wait of 5,
  // the limit fires first and no poll is sent.
  asio::steady_timer limit(co_await asio::this_coro::executor, remaining);
  // Receives the error code as a value, so cancelling this timer when the poll finishes first does
  // not throw.
  auto ran_out = limit.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  // Gives the poll this function's return type, so the winner's value can be returned directly.
  // The lambda captures nothing, and its argument lives in the coroutine's own frame.
  auto wrapped = [](asio::awaitable<MediaOutcome> inner) -> asio::awaitable<std::optional<MediaOutcome>> {
    co_return co_await std::move(inner);
  };
  auto polled = wrapped(wait_then_poll(context, wait, std::move(job_id)));
  auto race = std::move(ran_out) || std::move(polled);
  auto raced = co_await std::move(race);
  // Index 0 is the time limit, the left side of the race; the poll that lost is cancelled.
  if (raced.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(raced));
}

// The polled record as the current job: an object (a null or any other reply counts as
// an empty one) carrying the job's id.
Json current_job_of(Json polled, const std::string& job_id) {
  // A null reply becomes an object holding only the id. Its status then reads as empty, which
  // run_job treats as an ended job rather than one to poll again.
  if (!polled.is_object()) polled = Json::object();
  polled["id"] = job_id;
  return polled;
}

// Only "queued" shows as queued; every other status, even a final one, shows as generating. A
// missing or non-numeric progress counts as 0.
Json polling_progress(const Json& job, const std::string& job_id, const std::string& status) {
  const Json* progress = json_member(job, "progress");
  return Json{{"jobId", job_id},
              {"phase", "polling"},
              {"progress", progress && progress->is_number() ? *progress : Json(0)},
              {"uiPhase", status == "queued" ? "queued" : "generating"}};
}

// Takes the context by value because the steps it awaits refer to it until they finish.
asio::awaitable<MediaOutcome> run_job(MediaToolContext context, std::string tool_name,
                                      std::optional<std::string> project_folder) {
  const MediaToolTiming timing = timing_of(context.app);
  if (tool_name == "generate_image") {
    auto uploading = upload_reference_images(project_folder, context.app, context.host_request, context.config,
                                             context.request);
    auto uploaded = co_await std::move(uploading);
    if (!uploaded) co_return std::unexpected(std::move(uploaded.error()));
  } else if (tool_name != "generate_3d") {
    // Any other tool name is refused here, before a job is created.
    co_return std::unexpected(std::string(kInvalidServerTool));
  }
  context.is_3d = tool_name == "generate_3d";
  // The kind is set before the job exists and the job id follows with the first polling report, so
  // between the two the state has a kind but no id from this call.
  context.media_state->set("kind", "backend");
  if (auto shown = emit_media_request_progress(context.app, context.host_request,
                                               Json{{"phase", "creating"}, {"progress", 0}});
      !shown) {
    co_return std::unexpected(std::move(shown.error()));
  }
  const auto budget = context.is_3d ? timing.model_budget : timing.image_budget;

  auto creating = run_media_job_host_step(context, "create", nullptr);
  auto created = co_await std::move(creating);
  if (!created) co_return created;
  Json job = std::move(*created);
  const std::string* id = json_text_member(job, "id");
  if (!id) co_return std::unexpected(std::string(kMissingMediaJobId));
  // The id comes from the backend's reply and goes into the later steps, so it must first pass as
  // a single path segment.
  auto checked_id = validate_path_segment(*id, "jobId");
  if (!checked_id) co_return std::unexpected(std::move(checked_id.error()));
  const std::string job_id = std::move(*checked_id);
  // The budget starts once the job exists; time spent uploading references and creating the job
  // does not count against it.
  const auto deadline = Clock::now() + budget;

  while (true) {
    const std::string* status_text = json_text_member(job, "status");
    const std::string status = status_text ? *status_text : std::string();
    // Reporting comes before the status checks, so the job id is recorded and shown even if the
    // job was already finished when created.
    if (auto shown = report_media_progress(context, polling_progress(job, job_id, status)); !shown) {
      co_return std::unexpected(std::move(shown.error()));
    }
    if (status == "succeeded") break;
    // Any status but the two waiting ones ends the call with the job's own message, including a
    // missing status.
    if (status != "queued" && status != "running") co_return host_media_message("job", job);
    const auto now = Clock::now();
    // Checked before each poll, so the time left passed on below is above zero.
    if (now >= deadline) co_return host_media_message("timeout", job);
    auto polling = poll_within(context, media_poll_wait(job, context.is_3d, timing), job_id, deadline - now);
    auto polled = co_await std::move(polling);
    // Two layers to unpack: an empty optional means the time ran out, and the message then carries
    // the last job seen; an error inside it means the poll itself failed.
    if (!polled) co_return host_media_message("timeout", job);
    if (!*polled) co_return std::unexpected(std::move(polled->error()));
    job = current_job_of(std::move(**polled), job_id);
  }

  if (auto shown = report_media_progress(
          context, Json{{"jobId", job_id}, {"phase", "downloading"}, {"progress", 0.95}, {"uiPhase", "downloading"}});
      !shown) {
    co_return std::unexpected(std::move(shown.error()));
  }
  auto downloading = run_media_job_host_step(context, "download", job);
  auto downloaded = co_await std::move(downloading);
  if (!downloaded) co_return downloaded;
  Json result = std::move(*downloaded);
  if (!context.is_3d) {
    const Json& job_result = json_member_ref(job, "result");
    // These members belong to the job's result, not to the download, so they are copied over; an
    // absent one is written as null.
    for (const std::string_view key : {"source", "reuse", "creditsSaved"}) result[key] = json_member_or_null(job_result, key);
  }
  // The url member is removed whole, then the remaining values go through redact_remote_urls
  // before the result is returned.
  if (result.is_object()) result.erase("url");
  redact_remote_urls(result);
  const std::string* attachment_id = json_text_member(result, "attachmentId");
  // The completed phase lists the new attachment, or an empty array when the download reported
  // none.
  const Json completed = {{"attachmentIds", attachment_id ? Json::array({*attachment_id}) : Json::array()},
                          {"jobId", job_id},
                          {"phase", "completed"},
                          {"progress", 1},
                          {"uiPhase", "downloading"}};
  if (auto shown = report_media_progress(context, completed); !shown) co_return std::unexpected(std::move(shown.error()));
  co_return Json{{"hostMedia", {{"jobId", job_id}, {"result", std::move(result)}}}};
}

}  // namespace

// With a floor of 1000 ms and a model ceiling of 5000 ms, a job asking for 200 waits 1000. One
// asking for 60000 waits 5000 as a 3D model and the full 60000 as an image.
std::chrono::milliseconds media_poll_wait(const Json& job, bool is_3d, const MediaToolTiming& timing) {
  const auto asked = json_unsigned_member(job, "pollAfterMs");
  std::chrono::milliseconds wait = timing.poll_default;
  if (asked) {
    // Capped before the cast to a signed count: the largest unsigned value would otherwise turn
    // into -1 and be raised to the floor, giving the shortest wait instead of the longest.
    const auto capped = std::min<std::uint64_t>(*asked, static_cast<std::uint64_t>(std::chrono::milliseconds::max().count()));
    wait = std::max(std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(capped)), timing.poll_floor);
  }
  // The ceiling comes last, so for a 3D model it also limits the default wait and wins over the
  // floor.
  return is_3d ? std::min(wait, timing.model_poll_ceiling) : wait;
}

asio::awaitable<std::expected<Json, std::string>> run_media_generation_tool(
    AppHandle app, Json host_request, Json session_config, std::string tool_name,
    std::shared_ptr<RunCancelFlag> cancel, std::shared_ptr<MediaJobSnapshot> media_state) {
  // A call cancelled before it began ends here, with no progress shown and no backend work; later
  // steps receive the flag through the context.
  if (cancel->is_cancelled()) co_return host_media_message("cancelled", nullptr);
  auto settings = session_settings(session_config, host_request);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  Json request = json_member_or_null(json_member_ref(json_member_ref(host_request, "payload"), "arguments"), "request");
  // Prompt design needs neither a project folder nor a job, so it branches off before both.
  if (tool_name == "design_image_prompt") {
    auto designing = design_prompt(std::move(app), std::move(host_request), std::move(*settings), std::move(request),
                                   std::move(media_state));
    co_return co_await std::move(designing);
  }

  // Refers into the request, so the progress must be built before the request is moved into the
  // context.
  const Json& earlier_ids = json_member_ref(request, "referenceAttachmentIds");
  const Json preparing = {{"attachmentIds", earlier_ids.is_array() ? earlier_ids : Json::array()},
                          {"phase", "preparing"},
                          {"progress", 0}};
  if (auto shown = emit_media_request_progress(app, host_request, preparing); !shown) {
    co_return std::unexpected(std::move(shown.error()));
  }
  auto resolving = resolve_run_project(app, host_request);
  auto project_folder = co_await std::move(resolving);
  if (!project_folder) co_return std::unexpected(std::move(project_folder.error()));
  // The host request is moved only now because the progress report and the project lookup above
  // still needed it. The 3D flag starts as false and run_job sets it from the tool name.
  MediaToolContext context{app, std::move(*settings), std::move(host_request), std::move(request),
                           std::move(media_state), std::move(cancel), false};
  auto running = run_job(std::move(context), std::move(tool_name), std::move(*project_folder));
  co_return co_await std::move(running);
}

}  // namespace kiv
