#pragma once

// The create request of an image job: the checks it must pass before anything is sent,
// and the JSON body it becomes. The page command and the agent's media step share both.
#include <optional>
#include <string>

#include "base/json.hpp"
#include "records/media_job_records.hpp"

namespace kiv {

inline constexpr std::size_t kMaxExcludedItemIds = 100;
inline constexpr std::size_t kMaxExcludedItemIdChars = 128;
inline constexpr std::uint8_t kMaxImagesPerJob = 2;

// The first failed check as an "invalid_configuration" envelope, or none.
std::optional<std::string> check_image_job_request(const BackendCreateImageJobRequest& request);

Json image_job_request_body(const BackendCreateImageJobRequest& request);

}  // namespace kiv
