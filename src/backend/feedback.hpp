#pragma once

// User feedback sent to Kiv-Server: the kind normalised, the texts trimmed, and the
// client environment the page cannot know added to the context. Blocking call.
#include <optional>
#include <string>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {

// {appVersion, arch, osVersion (null when unknown), platform} of this build.
Json build_feedback_client_info(const std::optional<std::string>& os_version);

// "bug", "feature", "other" or "suggestion" for the trimmed type ("issue" and "request"
// are the page's older words); anything else is "other".
std::string normalize_feedback_type(std::string_view type);

// POST "/api/feedback" with the normalised request; `os_version` is the operating
// system's version text the environment reports.
BackendReply backend_submit_feedback(BackendCommandConfig config, const FeedbackSubmitRequest& request,
                                     const std::optional<std::string>& os_version,
                                     const BackendClientOptions& options = {});

}  // namespace kiv
