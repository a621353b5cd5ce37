#pragma once

// The fixed vocabulary in which the agent learns how a media call ended: a message for a
// call without a result, and an error object that never carries the backend's wording.
#include <string_view>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::string_view kMediaRequestFailedCode = "media_request_failed";
inline constexpr std::string_view kMediaRequestFailedMessage = "Kiv Server media request failed.";

// {code, marker, message, retryable, status} read from an error text (a backend error
// envelope as a rule); a text that is not JSON gives the fallback values.
Json media_request_error(std::string_view error_text);

// {"hostMedia": {"job": {"error": {"code"}}, "jobId", "kind"}}; the job (null for none)
// gives only its id and its error code.
Json host_media_message(std::string_view kind, const Json& job);

inline constexpr std::string_view kRemoteUrlOmitted = "[remote URL omitted]";

// Replaces, at any depth, every text holding "http://" or "https://" by the omission
// marker, so no remote address reaches the agent. Member names stay as they are.
void redact_remote_urls(Json& value);

}  // namespace kiv
