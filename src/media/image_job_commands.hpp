#pragma once

// The four plain image-job requests of the page: create a job, read one, reject a reused
// library item, read or write the image library settings. Blocking (they wait on the
// network); each answers the backend's reply unchanged, or an error text.
#include <optional>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/media_job_records.hpp"

namespace kiv {

inline constexpr std::size_t kMaxRejectedItemIdBytes = 128;
inline constexpr std::size_t kMaxRejectClientJobIdBytes = 64;

BackendReply create_image_job(const BackendCommandConfig& config, const BackendCreateImageJobRequest& request,
                              const BackendClientOptions& options = {});
BackendReply get_image_job(const BackendCommandConfig& config, const BackendGetImageJobRequest& request,
                           const BackendClientOptions& options = {});
BackendReply reject_image_reuse(const BackendCommandConfig& config, const RejectImageReuseRequest& request,
                                const BackendClientOptions& options = {});
BackendReply image_library_settings(const BackendCommandConfig& config,
                                    const std::optional<WorkspaceImageLibrarySettings>& settings,
                                    const BackendClientOptions& options = {});

}  // namespace kiv
