/*
 * Describes a local video as a JSON object and looks for an attachment with the same contents. The
 * basic fields come from the path and the file status; ffprobe then adds duration and frame rate
 * where it can, so a failed probe still leaves a usable object. The attachment search runs last
 * and compares sizes before it hashes anything. A path that does not qualify as a video gives
 * null, while too many attachments or an unavailable ffprobe gives an error.
 */
#include "media/video_probe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

#include "base/bounded_json.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "media/attachment_hash.hpp"
#include "media/attachment_store.hpp"
#include "platform/private_files.hpp"
#include "platform/process/bounded_process.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> video_type(const fs::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "mp4") return "video/mp4";
  if (extension == "webm") return "video/webm";
  if (extension == "mov") return "video/quicktime";
  if (extension == "m4v") return "video/x-m4v";
  if (extension == "avi") return "video/x-msvideo";
  if (extension == "mkv") return "video/x-matroska";
  return std::nullopt;
}

// A whole decimal floating-point text, as ffprobe prints it.
std::optional<double> parse_number(const std::string& text) {
  // strtod skips leading white space by itself, so it is refused here; the end check below refuses
  // trailing text.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

// strtod also accepts "inf" and "nan"; those are dropped here together with zero and negative
// values.
std::optional<double> positive(std::optional<double> value) {
  if (value && std::isfinite(*value) && *value > 0) return value;
  return std::nullopt;
}

// Reads a fraction or a plain number: "30000/1001" gives about 29.97, and "25" is divided by 1.
// "0/0" becomes NaN, which positive() turns into none.
std::optional<double> rate_of(const Json& stream, const char* key) {
  const auto found = stream.find(key);
  if (found == stream.end() || !found->is_string()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  const auto slash = text.find('/');
  const auto numerator = parse_number(text.substr(0, slash));
  const auto denominator = slash == std::string::npos ? std::optional<double>(1.0) : parse_number(text.substr(slash + 1));
  if (!numerator || !denominator) return std::nullopt;
  return positive(*numerator / *denominator);
}

// stat follows links, so a link to a regular file passes.
bool is_regular_followed(const fs::path& path, struct stat& info) {
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

ProbedRates parse_ffprobe_output(const Json& value) {
  static const Json kNoStream = Json::object();
  // The empty object stands in for a missing stream, so the lookups below need no null check.
  const Json* stream = &kNoStream;
  if (value.is_object()) {
    const auto streams = value.find("streams");
    if (streams != value.end() && streams->is_array() && !streams->empty() && streams->front().is_object()) {
      stream = &streams->front();
    }
  }
  ProbedRates rates;
  const auto stream_duration = stream->find("duration");
  if (stream_duration != stream->end() && stream_duration->is_string()) {
    rates.duration_seconds = positive(parse_number(stream_duration->get<std::string>()));
  } else if (value.is_object() && value.contains("format") && value["format"].is_object()) {
    const Json& format = value["format"];
    if (format.contains("duration") && format["duration"].is_string()) {
      rates.duration_seconds = positive(parse_number(format["duration"].get<std::string>()));
    }
  }
  rates.fps = rate_of(*stream, "r_frame_rate");
  // The average rate is the fallback when the first rate is missing, unreadable or not positive,
  // as with "0/0".
  if (!rates.fps) rates.fps = rate_of(*stream, "avg_frame_rate");
  return rates;
}

std::optional<Json> probe_local_video(std::string_view path, const fs::path& ffprobe, std::chrono::nanoseconds timeout) {
  const fs::path video(path);
  // An absolute path begins with a slash, so ffprobe cannot take it for an option when it is
  // passed as the last argument.
  if (!video.is_absolute()) return std::nullopt;
  const auto type = video_type(video);
  if (!type) return std::nullopt;
  struct stat info {};
  if (!is_regular_followed(video, info)) return std::nullopt;
  const auto components = path_components(video);
  if (components.empty() || components.back() == "/" || components.back() == "..") return std::nullopt;
  Json object = {{"name", decode_utf8_lossy(components.back())},
                 {"type", *type},
                 {"size", static_cast<std::uint64_t>(info.st_size)},
                 {"localPath", decode_utf8_lossy(path)}};

  // Only the file protocol is allowed, so a media file that refers to other sources cannot make
  // ffprobe open network addresses. Selecting v:0 leaves the first video stream as the one
  // parse_ffprobe_output reads.
  const BoundedCommand command{ffprobe.string(),
                               {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0", "-show_entries",
                                "stream=duration,avg_frame_rate,r_frame_rate:format=duration", "-of", "json",
                                std::string(path)}};
  const auto run = run_bounded_process(command, timeout, nullptr, kProbeOutputKept, 0);
  // From here on a failure costs only the duration and rate: a timeout, a non-zero exit or
  // unreadable JSON returns the object built so far.
  if (!run || run->timed_out || run->cancelled || run->exit_code != 0) return object;
  const Json parsed = parse_bounded_json_or_discarded(captured_output_text(run->stdout_capture));
  if (parsed.is_discarded()) return object;
  const auto rates = parse_ffprobe_output(parsed);
  if (rates.duration_seconds) object["durationSeconds"] = *rates.duration_seconds;
  if (rates.fps) object["fps"] = *rates.fps;
  return object;
}

std::optional<std::string> find_matching_attachment(std::string_view video, const std::vector<fs::path>& candidates) {
  struct stat video_info {};
  if (::stat(std::string(video).c_str(), &video_info) != 0) return std::nullopt;
  const auto video_components = path_components(fs::path(video));
  std::vector<fs::path> kept;
  for (const auto& candidate : candidates) {
    struct stat info {};
    // The video may itself be among the attachments; it does not count as its own match.
    if (path_components(candidate) == video_components) continue;
    // Files of different size cannot have equal contents, so this cheap test spares hashing them.
    if (!is_regular_followed(candidate, info) || info.st_size != video_info.st_size) continue;
    kept.push_back(candidate);
  }
  if (kept.empty()) return std::nullopt;
  // The video is hashed once, and only when some candidate has survived the size test.
  const auto digest = hash_attachment_file(fs::path(video));
  if (!digest) return std::nullopt;
  for (const auto& candidate : kept) {
    const auto other = hash_attachment_file(candidate);
    // The first match in the caller's order wins. Sizes are compared again because a file can
    // change between the status call and the hashing.
    if (other && other->sha256_hex == digest->sha256_hex && other->size == digest->size) return display_path(candidate);
  }
  return std::nullopt;
}

std::expected<Json, std::string> read_local_video_info(std::string_view path,
                                                       const std::vector<std::string>& attachment_paths,
                                                       const std::expected<fs::path, std::string>& ffprobe) {
  if (attachment_paths.size() > kMaxComparedAttachments) {
    return std::unexpected(std::string("At most 8 attachments may be compared."));
  }
  // An ffprobe error is returned before the path is looked at, so it takes precedence over the
  // null answer.
  if (!ffprobe) return std::unexpected(ffprobe.error());
  auto info = probe_local_video(path, *ffprobe);
  if (!info) return Json(nullptr);
  std::vector<fs::path> candidates;
  for (const auto& attachment : attachment_paths) {
    // An attachment that resolves to no copy is left out of the comparison and does not fail the
    // call.
    const auto copy = resolve_attachment_copy(attachment);
    if (copy && *copy) candidates.push_back(**copy);
  }
  if (auto match = find_matching_attachment(path, candidates)) (*info)["matchingPath"] = *match;
  return *info;
}

}  // namespace kiv
