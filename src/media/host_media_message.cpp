/*
 * Reduces backend errors and finished jobs to a fixed set of JSON fields, and blanks texts that
 * contain web addresses. Both message builders send the error code through media_error_from_value,
 * so one check decides which codes get through. The redaction is separate and changes the given
 * value in place.
 */
#include "media/host_media_message.hpp"

#include "backend/backend_error.hpp"
#include "base/bounded_json.hpp"
#include "base/json_members.hpp"

namespace kiv {
namespace {

constexpr std::size_t kMaxMediaErrorCodeBytes = 100;

// 1 to 100 bytes of ASCII letters, digits and "_".
bool is_acceptable_code(const Json& code) {
  if (!code.is_string()) return false;
  const auto& text = code.get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxMediaErrorCodeBytes) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An unacceptable code becomes the fallback code, and a retryable that is not a boolean becomes
// false. The message is fixed, but status is passed on as it was read.
Json media_error_from_value(const Json& read) {
  const Json code = json_member_or_null(read, "code");
  const Json retryable = json_member_or_null(read, "retryable");
  return Json{{"code", is_acceptable_code(code) ? code : Json(kMediaRequestFailedCode)},
              {"marker", kBackendErrorMarker},
              {"message", kMediaRequestFailedMessage},
              {"retryable", retryable.is_boolean() && retryable.get<bool>()},
              {"status", json_member_or_null(read, "status")}};
}

}  // namespace

Json media_request_error(std::string_view error_text) {
  const Json read = parse_bounded_json_or_discarded(error_text);
  return media_error_from_value(read.is_discarded() ? Json() : read);
}

Json host_media_message(std::string_view kind, const Json& job) {
  const Json job_error_code = json_member_or_null(json_member_or_null(job, "error"), "code");
  // Wraps the code in an error object of its own so that the same check applies, then keeps only
  // the code.
  const Json code = media_error_from_value(Json{{"code", job_error_code}})["code"];
  return Json{{"hostMedia",
               {{"job", {{"error", {{"code", code}}}}}, {"jobId", json_member_or_null(job, "id")}, {"kind", kind}}}};
}

void redact_remote_urls(Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.find("https://") != std::string::npos || text.find("http://") != std::string::npos) {
      // Replaces the whole text, not just the address in it. The reference `text` points into the
      // old value and must not be used after this.
      value = kRemoteUrlOmitted;
    }
  } else if (value.is_array() || value.is_object()) {
    for (Json& element : value) redact_remote_urls(element);
  }
}

}  // namespace kiv
