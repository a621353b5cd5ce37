/*
 * Runs a diagnostic request through the same event-stream POST as other streamed replies. The run
 * id is put into the body, its metadata and each emitted app event, so the events can be matched
 * to the run that caused them. The final reply or error of the stream is returned unchanged.
 */
#include "backend/responses_smoke.hpp"

#include "backend/optional_json.hpp"
#include "base/time.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

constexpr std::string_view kSmokeInput =
    "Kiv diagnostics smoke. Reply with one concise sentence confirming the Responses API is reachable.";
constexpr std::string_view kSmokeInstructions = "You are Kiv diagnostics. Do not call tools. Reply briefly.";

std::string client_tag() { return "kiv-" + std::string(kShellTag) + "-" + std::string(kPageTechnologyTag); }

std::string source_tag() { return std::string(kShellTag) + "_desktop_responses_smoke"; }

}  // namespace

// The id is only as fine as its millisecond suffix: two calls within the same millisecond give the
// same id.
std::string responses_smoke_run_id(std::chrono::system_clock::time_point now) {
  return std::string(kShellTag) + "-responses-smoke-" + std::to_string(system_time_to_unix_millis(now));
}

Json build_responses_smoke_metadata(std::string_view installation_id, std::string_view source,
                                    const std::optional<std::string>& local_run_id) {
  Json metadata = {{"client", client_tag()}, {"installationId", installation_id}, {"source", source}};
  // Trimming only decides whether the id counts as blank: "  " leaves the key out, while " a " is
  // stored with its spaces.
  if (local_run_id && !trim_white_space(*local_run_id).empty()) metadata["localRunId"] = *local_run_id;
  return metadata;
}

Json responses_smoke_body(const BackendClient& client, const std::string& local_run_id) {
  const auto& model = client.config.modelId;
  // The model id is sent under two keys and the run id both at the top level and in the metadata;
  // keep each pair equal when changing one.
  return {{"model", model},
          {"modelId", model},
          {"input", kSmokeInput},
          {"instructions", kSmokeInstructions},
          {"localRunId", local_run_id},
          {"stream", true},
          {"metadata", build_responses_smoke_metadata(client.config.installationId, source_tag(), local_run_id)}};
}

// Without a run id the event still carries the localRunId key, as null. The result of emitting is
// dropped, so it cannot end the stream.
void emit_backend_response_event(const AppHandle& app, const std::optional<std::string>& local_run_id,
                                 const Json& event) {
  (void)app.emit_app_event(kBackendResponseEvent, {{"localRunId", text_or_null(local_run_id)}, {"event", event}});
}

asio::awaitable<BackendReply> run_responses_smoke(AppHandle app, BackendClient client, std::string local_run_id,
                                                  StreamCancelWait wait_for_cancel, ResponseStreamLimits limits) {
  // Built as its own statement because it reads the client's config, which must happen before the
  // client is moved into the call below.
  Json body = responses_smoke_body(client, local_run_id);
  // Named rather than a temporary of the co_await expression: GCC 12 destroys such
  // temporaries twice.
  ResponseEventIngest::EventSink emit = [app, local_run_id](const Json& event) {
    // Runs on the stream's thread, so the lambda holds its own copies of app and run id instead of
    // references into this coroutine.
    emit_backend_response_event(app, local_run_id, event);
  };
  co_return co_await post_backend_event_stream(std::move(client), std::string(kResponsesSmokePath), std::move(body),
                                               std::move(emit), std::move(wait_for_cancel), limits);
}

}  // namespace kiv
