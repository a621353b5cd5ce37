/*
 * Hands out a file as an upload body, one piece per pull, and reports the running byte count with
 * each piece. The sent count and the ended flag carry the state between pulls. The announced total
 * is enforced from both sides: a short file fails at its end, a longer one at the piece that would
 * pass the total.
 */
#include "media/upload_progress_stream.hpp"

#include <cerrno>

#include "media/file_chunks.hpp"
#include "platform/os_error.hpp"

namespace kiv {

Json attachment_upload_progress(const std::optional<std::string>& attachment_id, std::string_view local_path,
                                std::uint64_t sent_bytes, std::uint64_t total_bytes) {
  return Json{{"attachmentId", attachment_id ? Json(*attachment_id) : Json(nullptr)},
              {"localPath", local_path},
              {"sentBytes", sent_bytes},
              {"totalBytes", total_bytes}};
}

UploadProgressStream::UploadProgressStream(UniqueFd file, std::uint64_t total, std::optional<std::string> attachment_id,
                                           std::string local_path, AppHandle app)
    : file_(std::move(file)),
      total_(total),
      attachment_id_(std::move(attachment_id)),
      local_path_(std::move(local_path)),
      app_(std::move(app)) {}

std::expected<std::optional<std::string>, std::string> UploadProgressStream::next() {
  if (ended_) return std::optional<std::string>();
  std::string piece(kFileChunkSize, '\0');
  ssize_t got = -1;
  // A signal can interrupt the read before any byte arrives; that is retried, not reported as a
  // failure.
  do {
    got = ::read(file_.get(), piece.data(), piece.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    ended_ = true;
    return std::unexpected(os_error_text(errno));
  }
  const auto count = static_cast<std::uint64_t>(got);
  if (count == 0) {
    ended_ = true;
    if (sent_ != total_) return std::unexpected(std::string("the file ended before its announced size"));
    return std::optional<std::string>();
  }
  // sent_ never passes total_, so the subtraction cannot wrap. With a total of 200000 and 131072
  // sent, 68928 bytes remain and a piece of 68929 is refused.
  if (count > total_ - sent_) {
    ended_ = true;
    return std::unexpected(std::string("the file grew beyond its announced size"));
  }
  piece.resize(static_cast<std::size_t>(count));
  sent_ += count;
  // The upload goes on whether or not the page can be told.
  (void)app_.emit_app_event(kAttachmentUploadProgressEvent,
                            attachment_upload_progress(attachment_id_, local_path_, sent_, total_));
  return std::optional<std::string>(std::move(piece));
}

}  // namespace kiv
