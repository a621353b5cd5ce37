/*
 * Makes a PNG thumbnail of a local picture and answers it as a data URL with both sizes. A path is
 * accepted in one of two ways: it lies inside a media folder, or it is an image the session has
 * recorded below a project files folder. Only a path that resolve_thumbnail_path let through goes
 * on to render_image_thumbnail, which does no access checks of its own. Callers that render
 * directly must therefore resolve first.
 */
#include "media/image_thumbnail.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/base64.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "media/media_roots.hpp"
#include "media/raster.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotRecorded = "Image is not a recorded session image in a Kiv project folder.";
constexpr DecodeLimits kThumbnailLimits{UINT32_MAX, UINT32_MAX, 536'870'912};

// Both sides are made canonical before they are compared, so a link inside a media folder that
// points elsewhere is judged by its target. The canonical path is the answer, and later steps open
// that one.
std::optional<fs::path> inside_media_folder(const std::vector<fs::path>& folders, std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  const fs::path canonical = fs::canonical(fs::path(path), error);
  if (error) return std::nullopt;
  for (const auto& folder : folders) {
    const fs::path canonical_folder = fs::canonical(folder, error);
    // A folder that does not exist is skipped. A later successful canonical call clears `error`,
    // so one missing folder does not spoil the rest.
    if (error) continue;
    // The second test turns away the media folder itself, which is its own prefix.
    if (path_has_prefix(canonical, canonical_folder) &&
        path_components(canonical) != path_components(canonical_folder)) {
      return canonical;
    }
  }
  return std::nullopt;
}

bool below_project_files_folder(const fs::path& path) {
  // Starts at the parent, so the file's own name does not count: /p/kiv-files/a.png passes,
  // /p/kiv-files does not. The walk ends at the root, which has no relative part.
  for (fs::path folder = path.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() == ".kiv-files" || folder.filename() == "kiv-files") return true;
  }
  return false;
}

// The path must be absolute, free of "..", on the recorded list, below a project files folder and
// of a listed extension. All of these failures share one text, so the caller cannot tell which
// rule failed.
std::expected<fs::path, std::string> recorded_session_image(std::string_view path,
                                                            const std::vector<std::string>& recorded) {
  const fs::path given(path);
  static constexpr std::string_view kExtensions[] = {"png", "jpg", "jpeg", "webp", "gif"};
  const auto given_parts = path_components(given);
  const bool listed = std::ranges::any_of(
      recorded, [&](const std::string& entry) { return path_components(fs::path(entry)) == given_parts; });
  if (path.empty() || !given.is_absolute() || has_parent_component(given) || !listed ||
      !below_project_files_folder(given) || std::ranges::find(kExtensions, lower_extension(given)) == std::end(kExtensions)) {
    return std::unexpected(std::string(kNotRecorded));
  }
  // Checks each level from the file up to and including the root: for /p/kiv-files/a.png that is
  // a.png, kiv-files, p and "/". A link anywhere above the file would lead to another place than
  // the one recorded.
  for (fs::path current = given;; current = current.parent_path()) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return std::unexpected(std::string("Refusing a linked session image path."));
    if (!current.has_relative_path()) break;
  }
  struct stat info {};
  if (::stat(given.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(std::string(kNotRecorded));
  return given;
}

// Only a fallback for bytes the sniffer does not know; the decoder still has to accept them.
ImageFormat format_from_extension(const fs::path& path) {
  const std::string extension = lower_extension(path);
  if (extension == "png") return ImageFormat::png;
  if (extension == "jpg" || extension == "jpeg") return ImageFormat::jpeg;
  if (extension == "gif") return ImageFormat::gif;
  if (extension == "webp") return ImageFormat::webp;
  return ImageFormat::unknown;
}

// A side never rounds down to nothing: 4000 x 5 in a box of 256 has ratio 0.064, which gives 256
// and 0.32, and the latter is raised from 0 to 1.
std::uint32_t scaled_side(std::uint32_t source, double ratio) {
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(source * ratio)));
}

}  // namespace

std::uint32_t thumbnail_box_side(std::optional<std::uint32_t> max_size) {
  // Out-of-range sizes are moved to the nearest limit, not refused: 0 becomes 16 and 5000 becomes
  // 1024.
  return max_size ? std::clamp<std::uint32_t>(*max_size, 16, 1024) : 256;
}

std::expected<fs::path, std::string> resolve_thumbnail_path(const std::vector<fs::path>& folders, std::string_view path,
                                                            const std::vector<std::string>& recorded_paths) {
  // The media folders are tried first and give a canonical path; a recorded image comes back as it
  // was given.
  if (auto inside = inside_media_folder(folders, path)) return *inside;
  return recorded_session_image(path, recorded_paths);
}

std::expected<Json, std::string> render_image_thumbnail(const fs::path& path, std::uint32_t side) {
  const std::string shown = display_path(path);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("failed to read image " + shown + ": " + os_error_text(errno));
  // Refuses by the size on disk before a byte is loaded.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxThumbnailSourceBytes) {
    return std::unexpected(shown + " is too large to thumbnail.");
  }
  const auto bytes = read_regular_file_prefix(path, kMaxThumbnailSourceBytes, "not a regular file");
  if (!bytes) return std::unexpected("failed to open image " + shown + ": " + bytes.error());
  ImageFormat format = sniff_image_format(*bytes);
  // The extension counts only when the bytes say nothing, so a wrongly named picture is still
  // decoded as what it is.
  if (format == ImageFormat::unknown) format = format_from_extension(path);
  const auto source = decode_image(*bytes, format, kThumbnailLimits);
  if (!source) return std::unexpected("failed to decode image " + shown + ": " + source.error());
  // The smaller ratio makes both sides fit and keeps the proportions: 1024 x 512 in a box of 256
  // gives 0.25 and 0.5, so 0.25 and a picture of 256 x 128. The ratio is not held to 1, so 64 x 32
  // is asked for as 256 x 128.
  const double ratio = std::min(static_cast<double>(side) / source->width, static_cast<double>(side) / source->height);
  const Raster thumbnail = box_scale(*source, scaled_side(source->width, ratio), scaled_side(source->height, ratio));
  const auto png = encode_png(thumbnail);
  if (!png) return std::unexpected("failed to encode thumbnail for " + shown + ": " + png.error());
  // The data URL is PNG whatever the source kind. width and height are those of the thumbnail,
  // sourceWidth and sourceHeight those of the decoded original.
  return Json{{"ok", true},
              {"dataUrl", "data:image/png;base64," + base64_encode(*png)},
              {"width", thumbnail.width},
              {"height", thumbnail.height},
              {"sourceWidth", source->width},
              {"sourceHeight", source->height}};
}

std::expected<Json, std::string> read_local_image_thumbnail(const ReadThumbnailRequest& request) {
  // Trimming works on text, so a path that is not valid UTF-8 is used byte for byte.
  const std::string path(is_valid_utf8(request.path) ? trim_white_space(request.path) : std::string_view(request.path));
  const auto resolved =
      resolve_thumbnail_path(media_roots(request.aeProjectDirectory), path, request.sessionImagePaths);
  if (!resolved) return std::unexpected(resolved.error());
  return render_image_thumbnail(*resolved, thumbnail_box_side(request.maxSize));
}

}  // namespace kiv
