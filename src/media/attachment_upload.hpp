#pragma once

// The page's attachment calls to Kiv-Server besides the presigned upload: one stored
// file sent as a single multipart request, and an attachment deleted by its id. Blocking;
// run them on the worker pool.
#include <chrono>

#include "backend/backend_client.hpp"
#include "backend/backend_request.hpp"
#include "records/backend_sign_in_records.hpp"
#include "records/file_skill_records.hpp"

namespace kiv {

inline constexpr std::chrono::milliseconds kMultipartUploadTimeout{90'000};

struct AttachmentUploadOptions {
  BackendClientOptions backend{};
  // The whole exchange, and again the reading of the reply body.
  std::chrono::milliseconds upload_timeout = kMultipartUploadTimeout;
};

// POST /api/attachments with the fields "purpose" and "file"; only files inside the
// attachment store are read.
BackendReply upload_attachment_multipart(BackendCommandConfig config, const BackendAttachmentUploadRequest& request,
                                         const AttachmentUploadOptions& options = {});

// DELETE /api/attachments/<id>; an id that is no plain path segment is refused unsent.
BackendReply delete_backend_attachment(BackendCommandConfig config, const BackendAttachmentDeleteRequest& request,
                                       const BackendClientOptions& options = {});

}  // namespace kiv
