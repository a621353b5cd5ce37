#pragma once

// The agent's download of a generated file: https anywhere or http to this machine, no
// redirect followed, only a 2xx reply's body taken, a byte cap chosen by the caller.
// Blocking: run it on the blocking worker pool.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "media/media_fetch.hpp"

namespace kiv {

inline constexpr std::uint64_t kMaxGeneratedImageBytes = 26'214'400;   // 25 MiB
inline constexpr std::uint64_t kMaxGeneratedModelBytes = 104'857'600;  // 100 MiB

inline constexpr std::string_view kInvalidMediaUrl = "Invalid media URL";
inline constexpr std::string_view kMediaDownloaderUnavailable = "Media downloader unavailable";
inline constexpr std::string_view kMediaDownloadFailed = "Media download failed";
inline constexpr std::string_view kMediaDownloadTooLarge = "Media download too large";
inline constexpr std::string_view kMediaDownloadCancelled = "Media download cancelled";

// The whole body (possibly empty), or one of the four texts above.
std::expected<std::string, std::string> download_media(const std::string& url, std::uint64_t max_bytes,
                                                       const MediaFetchLimits& limits = {});

}  // namespace kiv
