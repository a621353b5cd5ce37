#pragma once

// What the page learns about a local video: name, type, size, duration and frame rate
// (from ffprobe, best-effort) and an attachment copy with the same content.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kiv {

inline constexpr std::size_t kMaxComparedAttachments = 8;
inline constexpr std::chrono::milliseconds kProbeTimeout{500};
inline constexpr std::size_t kProbeOutputKept = 8192;

struct ProbedRates {
  std::optional<double> duration_seconds;
  std::optional<double> fps;
};

ProbedRates parse_ffprobe_output(const Json& value);

// The video info object without matchingPath, or none for a path that is not a local
// video file of a handled type. ffprobe is run under the time-out; its failures only
// leave out the duration and frame rate.
std::optional<Json> probe_local_video(std::string_view path, const std::filesystem::path& ffprobe,
                                      std::chrono::nanoseconds timeout = kProbeTimeout);

// The first candidate with the same length and SHA-256 as the video, as text.
std::optional<std::string> find_matching_attachment(std::string_view video,
                                                    const std::vector<std::filesystem::path>& candidates);

// The whole command body given where ffprobe is (or the error of locating it): the video
// info object, or null for a path that is not a handled local video.
std::expected<Json, std::string> read_local_video_info(
    std::string_view path, const std::vector<std::string>& attachment_paths,
    const std::expected<std::filesystem::path, std::string>& ffprobe);

}  // namespace kiv
