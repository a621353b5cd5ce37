#pragma once

// The agent's reference images, turned into Kiv-Server attachments before an image job
// is created: each file is read from the allowed media folders (an SVG is rasterised to
// PNG by the page first), staged as a copy in the attachment store, uploaded presigned
// with the session's token (renewed once after a 401), reported on the open request and
// its staged copy deleted. The ids land in the request's referenceAttachmentIds.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/json.hpp"
#include "records/backend_sign_in_records.hpp"

namespace kiv {

inline constexpr std::size_t kMaxRasterizedReferenceBytes = 26'214'400;
inline constexpr std::uint32_t kMaxReferencePngSide = 4096;
inline constexpr std::uint64_t kMaxReferencePngMemory = 134'217'728;

// "host-ref-<pid>-<n>", n counting every staged reference of the process from 1.
std::string next_reference_staging_id();

// The name with its extension replaced by (or, without one, extended with) ".png"; a dot
// that opens the name starts no extension.
std::string png_file_name(std::string_view name);

// The PNG bytes of the page's rasterisation answer, or the refusal's text.
std::expected<std::string, std::string> rasterized_reference_bytes(const Json& answer);

// Uploads every reference of the request's arguments, one after another. The project
// folder may be replaced when a path needs a fresh read of the run's project; the media
// request gets its ids only on success. Both must outlive the call.
asio::awaitable<std::expected<void, std::string>> upload_reference_images(std::optional<std::string>& project_folder,
                                                                         AppHandle app, Json host_request,
                                                                         BackendCommandConfig settings,
                                                                         Json& media_request);

}  // namespace kiv
