/*
 * Binds three page commands to the backend attachment calls: multipart upload, presigned upload
 * and deletion. Each handler only passes its arguments on and returns the called function's
 * result.
 */
#include "media/attachment_commands.hpp"

#include "backend/backend_command_frame.hpp"
#include "media/attachment_upload.hpp"
#include "media/presigned_upload.hpp"

namespace kiv {

void register_attachment_commands(CommandRegistry& registry) {
  // The argument names stand in the same order as the template types and the handler's parameters;
  // keep the three in step.
  define_backend_request<BackendCommandConfig, BackendAttachmentUploadRequest>(
      registry, "backend_upload_attachment", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendAttachmentUploadRequest& request) {
        return upload_attachment_multipart(config, request);
      });
  // This handler also takes the AppHandle, which the presigned upload needs.
  define_backend_request<BackendCommandConfig, BackendAttachmentDirectUploadRequest>(
      registry, "backend_upload_attachment_direct", {"config", "request"},
      [](AppHandle& app, const BackendCommandConfig& config, const BackendAttachmentDirectUploadRequest& request) {
        return upload_attachment_presigned(app, config, request);
      });
  define_backend_request<BackendCommandConfig, BackendAttachmentDeleteRequest>(
      registry, "backend_delete_attachment", {"config", "request"},
      [](const BackendCommandConfig& config, const BackendAttachmentDeleteRequest& request) {
        return delete_backend_attachment(config, request);
      });
}

}  // namespace kiv
