/*
 * Runs fetch_media under a fixed strict policy and folds its detailed failures into a few fixed
 * texts, so callers see neither the status nor the transport cause.
 */
#include "media/media_download.hpp"

#include "backend/http_exchange.hpp"

namespace kiv {

std::expected<std::string, std::string> download_media(const std::string& url, std::uint64_t max_bytes,
                                                       const MediaFetchLimits& limits) {
  if (!is_allowed_media_url(url)) return std::unexpected(std::string(kInvalidMediaUrl));
  // Comes after the address test, so a refused address is reported as such even when the HTTP
  // library is not ready.
  if (!http_library_ready()) return std::unexpected(std::string(kMediaDownloaderUnavailable));
  // A redirect or any other reply outside 2xx is no file: its page must never be saved.
  const MediaFetchPolicy policy{.max_redirects = 0, .max_bytes = max_bytes, .refuse_declared_excess = true,
                                .success_only = true};
  auto bytes = fetch_media(url, policy, limits);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case MediaFetchFailure::address_refused:
      return std::unexpected(std::string(kInvalidMediaUrl));
    case MediaFetchFailure::too_large:
      return std::unexpected(std::string(kMediaDownloadTooLarge));
    // Refused statuses, timeouts and broken transfers all read the same to the caller.
    default:
      return std::unexpected(std::string(kMediaDownloadFailed));
  }
}

}  // namespace kiv
