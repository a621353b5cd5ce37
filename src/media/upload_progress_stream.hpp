#pragma once

// The body of an object-storage upload: the file read 128 KiB at a time as the HTTP
// client asks for it, each piece announced to the page with the bytes handed over so
// far. The body holds exactly the byte count taken when the file was digested; a file
// that has since ended early or grown fails the upload as a read error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "platform/unique_fd.hpp"

namespace kiv {

inline constexpr std::string_view kAttachmentUploadProgressEvent = "kiv-attachment-upload-progress";

// The payload of one progress event.
Json attachment_upload_progress(const std::optional<std::string>& attachment_id, std::string_view local_path,
                                std::uint64_t sent_bytes, std::uint64_t total_bytes);

class UploadProgressStream {
 public:
  // `local_path` is the page's text as given, by which the page matches the events.
  UploadProgressStream(UniqueFd file, std::uint64_t total, std::optional<std::string> attachment_id,
                       std::string local_path, AppHandle app);

  // The next piece (1 to 131072 bytes), none at the end, or the read error's text. After
  // an error or the end, every pull answers the end.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  UniqueFd file_;
  std::uint64_t sent_ = 0;
  std::uint64_t total_;
  std::optional<std::string> attachment_id_;
  std::string local_path_;
  AppHandle app_;
  bool ended_ = false;
};

}  // namespace kiv
