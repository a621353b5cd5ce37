/*
 * Builds the JSON body of a feedback post and sends it through the backend client. The client is
 * built first, so its failure is reported before an empty message is. Only then are the texts
 * trimmed and the optional parts added, each left out of the body when the request lacks it.
 */
#include "backend/feedback.hpp"

#include "backend/optional_json.hpp"
#include "base/app_version.hpp"
#include "base/build_platform.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

Json feedback_context(const std::optional<Json>& given, const std::optional<std::string>& os_version) {
  Json context = Json::object();
  if (given && given->is_object()) {
    context = *given;
  } else if (given) {
    // A context that is not an object cannot take a second key, so it is wrapped: the string "x"
    // becomes {"clientContext": "x"}.
    context["clientContext"] = *given;
  }
  // Set last, so a "native" key in the given context is replaced by this build's values.
  context["native"] = build_feedback_client_info(os_version);
  return context;
}

}  // namespace

Json build_feedback_client_info(const std::optional<std::string>& os_version) {
  return {{"appVersion", kAppVersion}, {"arch", kBuildArch}, {"osVersion", text_or_null(os_version)},
          {"platform", kBuildPlatform}};
}

std::string normalize_feedback_type(std::string_view type) {
  const auto trimmed = trim_white_space(type);
  if (trimmed == "bug" || trimmed == "issue") return "bug";
  if (trimmed == "feature" || trimmed == "request") return "feature";
  if (trimmed == "suggestion") return "suggestion";
  return "other";
}

BackendReply backend_submit_feedback(BackendCommandConfig config, const FeedbackSubmitRequest& request,
                                     const std::optional<std::string>& os_version,
                                     const BackendClientOptions& options) {
  auto client = build_backend_client(std::move(config), options);
  if (!client) return std::unexpected(std::move(client.error()));
  const auto message = trim_white_space(request.message);
  if (message.empty()) return std::unexpected("feedback.message is required.");
  Json body = {{"type", normalize_feedback_type(request.type)},
               {"message", message},
               {"context", feedback_context(request.context, os_version)}};
  if (request.title) {
    // A title of white space alone is dropped silently, while a blank message is refused above.
    if (const auto title = trim_white_space(*request.title); !title.empty()) body["title"] = title;
  }
  if (request.screenshotAttachmentIds) body["screenshotAttachmentIds"] = *request.screenshotAttachmentIds;
  if (request.attachmentIds) body["attachmentIds"] = *request.attachmentIds;
  return backend_post_json(*client, "/api/feedback", body);
}

}  // namespace kiv
