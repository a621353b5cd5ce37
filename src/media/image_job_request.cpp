/*
 * Decides whether an image job request may be sent and turns it into its JSON body. The two halves
 * are separate calls: check_image_job_request must have answered none before
 * image_job_request_body is used, because the body builder repeats none of the checks and only
 * trims, fills defaults and leaves out what is absent.
 */
#include "media/image_job_request.hpp"

#include <algorithm>

#include "backend/backend_error.hpp"
#include "base/unicode.hpp"

namespace kiv {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string request_invalid(std::string_view message) {
  return backend_command_error("invalid_configuration", message, std::nullopt, false);
}

// An absent mode is fine, and "hard" needs a reason that is not blank. The comparison is exact, so
// "Hard" is refused.
bool mode_is_valid(const BackendCreateImageJobRequest& request) {
  if (!request.mode) return true;
  if (*request.mode == "standard") return true;
  return *request.mode == "hard" && request.modeReason && !is_blank(*request.modeReason);
}

// An empty list passes. The length counts Unicode scalars, not bytes: 128 two-byte letters pass
// though they take 256 bytes.
bool excluded_ids_are_valid(const std::vector<std::string>& ids) {
  if (ids.size() > kMaxExcludedItemIds) return false;
  return std::ranges::none_of(ids, [](const std::string& id) {
    return is_blank(id) || scalar_count(id) > kMaxExcludedItemIdChars;
  });
}

// A trimmed text member, left out when absent or blank.
void put_trimmed(Json& body, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  const auto trimmed = trim_white_space(*value);
  if (!trimmed.empty()) body[key] = std::string(trimmed);
}

}  // namespace

// The order of the tests decides which message a request with several faults gets.
std::optional<std::string> check_image_job_request(const BackendCreateImageJobRequest& request) {
  if (is_blank(request.prompt)) return request_invalid("image prompt is empty");
  if (is_blank(request.clientJobId)) return request_invalid("clientJobId is required");
  if (!mode_is_valid(request)) return request_invalid("mode must be standard or hard; hard requires modeReason");
  if (request.reuse && request.reuse->excludeItemIds && !excluded_ids_are_valid(*request.reuse->excludeItemIds)) {
    return request_invalid("invalid reuse.excludeItemIds");
  }
  return std::nullopt;
}

Json image_job_request_body(const BackendCreateImageJobRequest& request) {
  Json body = Json::object();
  body["prompt"] = std::string(trim_white_space(request.prompt));
  body["clientJobId"] = request.clientJobId;
  // A size of JSON null is treated like an absent one, and both become "square".
  body["size"] = request.size && !request.size->is_null() ? *request.size : Json("square");
  body["purpose"] = request.purpose.value_or("asset");
  if (request.transparent) body["transparent"] = *request.transparent;
  if (request.mode) body["mode"] = *request.mode;
  // A blank reason can get this far when the mode is "standard" or absent; it is dropped here.
  put_trimmed(body, "modeReason", request.modeReason);
  put_trimmed(body, "model", request.model);
  put_trimmed(body, "quality", request.quality);
  put_trimmed(body, "background", request.background);
  put_trimmed(body, "promptElementId", request.promptElementId);
  if (!request.referenceAttachmentIds.empty()) body["referenceAttachmentIds"] = request.referenceAttachmentIds;
  // Zero is left out like an absent count, and a count above the cap is lowered, not refused: 5 is
  // sent as 2.
  if (request.numImages && *request.numImages > 0) {
    body["numImages"] = std::min(*request.numImages, kMaxImagesPerJob);
  }
  // A reuse record with no members set is still sent, as an empty object.
  if (request.reuse) {
    Json reuse = Json::object();
    if (request.reuse->allow) reuse["allow"] = *request.reuse->allow;
    if (request.reuse->fresh) reuse["fresh"] = *request.reuse->fresh;
    if (request.reuse->excludeItemIds) reuse["excludeItemIds"] = *request.reuse->excludeItemIds;
    body["reuse"] = std::move(reuse);
  }
  return body;
}

}  // namespace kiv
