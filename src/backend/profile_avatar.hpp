#pragma once

// The profile picture upload: one multipart part named "file", under a longer time limit
// than ordinary requests. A blocking call.
#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_account_records.hpp"

namespace kiv {

BackendReply backend_upload_profile_avatar(BackendCommandConfig config, const ProfileAvatarUploadRequest& request,
                                           const BackendClientOptions& options = {});

}  // namespace kiv
