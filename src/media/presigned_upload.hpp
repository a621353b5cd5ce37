#pragma once

// One stored attachment sent to Kiv-Server through object storage: announced with its
// digest at the presign endpoint, streamed to the presigned address by a client of its
// own (none of Kiv-Server's headers or token), then completed at Kiv-Server. A backend
// that offers no presigned upload is answered {"ok": false, "presignSupported": false},
// so the caller can upload the file another way. Blocking; run it on the worker pool.
#include <chrono>
#include <expected>
#include <string>

#include "app/app_handle.hpp"
#include "backend/backend_client.hpp"
#include "base/json.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::chrono::milliseconds kObjectStorageConnectTimeout{5'000};
inline constexpr std::chrono::milliseconds kObjectStorageUploadTimeout{90'000};

struct PresignedUploadOptions {
  BackendClientOptions backend{};
  std::chrono::milliseconds storage_connect_timeout = kObjectStorageConnectTimeout;
  // Sending the body and receiving the reply's status.
  std::chrono::milliseconds storage_timeout = kObjectStorageUploadTimeout;
};

// {"attachment": <completion reply>, "ok": true, "presignSupported": true}, the
// not-offered result, or an error text (an envelope, or a plain text for local faults).
std::expected<Json, std::string> upload_attachment_presigned(const AppHandle& app, BackendCommandConfig config,
                                                             const BackendAttachmentDirectUploadRequest& request,
                                                             const PresignedUploadOptions& options = {});

}  // namespace kiv
