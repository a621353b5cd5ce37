/*
 * Copies attachments into the local attachment store and describes each copy as a JSON record.
 * import_attachment_copies takes the store lock, checks the batch, creates the root and runs
 * import_one on the requests in order. The first failure ends the batch with its error text, and
 * copies already written stay on disk.
 */
#include "media/attachment_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_name.hpp"
#include "base/path_segment.hpp"
#include "media/attachment_preview.hpp"
#include "media/attachment_store.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Creates or truncates the file and writes all bytes with plain writes; the errno of the
// first failure.
std::expected<void, int> write_whole_file(const fs::path& path, std::string_view bytes) {
  // Importing the same id and file name again replaces the content. The 0600 mode applies only
  // when the file is created.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(errno);
    // write may take fewer bytes than asked: if 6 of 10 are written, the loop goes on with the
    // last 4.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<Json, std::string> import_one(const fs::path& root, const AttachmentImportRequest& request,
                                            const std::function<std::string()>& now) {
  // Both the declared size and the real byte count are held to the limit, before anything is
  // written.
  if (request.size > kMaxAttachmentBytes || request.bytes.size() > kMaxAttachmentBytes) {
    return std::unexpected("Attachment '" + request.name +
                           "' is larger than 25 MB. Large media support packages need the Kiv-Server upload flow.");
  }
  // A declared size of 100 with 90 bytes is refused, so the size in the record equals the bytes
  // written.
  if (request.bytes.size() != request.size) {
    return std::unexpected("Attachment '" + request.name + "' changed while importing. Please attach it again.");
  }
  // The id as returned by validation names the folder, while the record carries request.id
  // unchanged.
  const auto id = validate_path_segment(request.id, kAttachmentIdLabel);
  if (!id) return std::unexpected(id.error());
  const std::string file_name = sanitize_file_name(request.name);
  // An empty name would make the joined path point at the folder itself.
  if (file_name.empty()) return std::unexpected(std::string(kEmptyAttachmentFileName));

  const fs::path folder = root / *id;
  if (auto created = create_private_dirs(folder); !created) {
    return std::unexpected("failed to create attachment folder " + display_path(folder) + ": " + created.error());
  }
  const fs::path copy = folder / file_name;
  const std::string_view content(reinterpret_cast<const char*>(request.bytes.data()), request.bytes.size());
  if (auto written = write_whole_file(copy, content); !written) {
    return std::unexpected("failed to persist attachment " + display_path(copy) + ": " + os_error_text(written.error()));
  }

  // Without a MIME type, "file" serves both the preview test and the record. That test sees the
  // original name, not the sanitized one.
  const std::string type = request.mimeType.value_or("file");
  const auto preview = is_text_like_attachment(type, request.name) ? attachment_text_preview(content) : std::nullopt;
  return Json{{"id", request.id},
              {"importedAt", now()},
              {"localPath", display_path(copy)},
              {"name", request.name},
              {"size", request.size},
              {"textPreview", preview ? Json(*preview) : Json(nullptr)},
              {"type", type}};
}

}  // namespace

std::expected<Json, std::string> import_attachment_copies(const std::vector<AttachmentImportRequest>& attachments,
                                                          const std::function<std::string()>& now) {
  // Held until the return, so a clear or a size count, which take the same lock, cannot run in the
  // middle of a batch.
  auto guard = attachment_store_lock().lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (attachments.size() > kMaxAttachmentsPerImport) return std::unexpected(std::string(kTooManyAttachments));
  const auto root = app_attachments_dir();
  if (!root) return std::unexpected(root.error());
  if (auto created = create_private_dirs(*root); !created) {
    return std::unexpected("failed to create attachment directory " + display_path(*root) + ": " + created.error());
  }
  Json imported = Json::array();
  for (const auto& request : attachments) {
    auto record = import_one(*root, request, now);
    if (!record) return std::unexpected(std::move(record.error()));
    imported.push_back(std::move(*record));
  }
  return Json{{"attachments", std::move(imported)}};
}

}  // namespace kiv
