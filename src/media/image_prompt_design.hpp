#pragma once

// A short brief turned into a designed image prompt by Kiv-Server. The page and the
// agent's media tool send the same body; the reply is handed back unread. Blocking.
#include <chrono>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "base/json.hpp"
#include "records/media_job_records.hpp"

namespace kiv {

// Both the request and the reading of the reply, in place of the ordinary 15 s.
inline constexpr std::chrono::milliseconds kImagePromptDesignTimeout{150'000};

struct ImagePromptOptions {
  BackendClientOptions backend{};
  std::chrono::milliseconds design_timeout = kImagePromptDesignTimeout;
};

// The request body; none when the brief is blank.
std::optional<Json> image_prompt_body(const BackendDesignImagePromptRequest& request);

BackendReply design_image_prompt_request(BackendCommandConfig config, const BackendDesignImagePromptRequest& request,
                                         const ImagePromptOptions& options = {});

// The agent's form: the request as the tool call gave it, a decoding failure answered with
// the decoder's message alone.
BackendReply design_image_prompt(BackendCommandConfig config, const Json& request,
                                 const ImagePromptOptions& options = {});

}  // namespace kiv
