/*
 * Reads a reference image from one of a list of folders and answers its bytes, name and MIME type
 * as JSON. load_media_roots gathers the folders for a request and read_image_reference does the
 * reading. The path passes through tests on its text, then on links, then through the path policy,
 * and only then is the file opened. The type is settled last, from the bytes or, for SVG, from the
 * extension.
 */
#include "media/image_reference.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error_result.hpp"
#include "base/path_components.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "media/clipboard_commands.hpp"
#include "media/media_roots.hpp"
#include "media/raster.hpp"
#include "platform/known_folders.hpp"
#include "platform/os_error.hpp"
#include "platform/path_policy.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAbsolute = "Reference paths must be absolute without traversal.";
constexpr std::string_view kOutside = "Reference path is outside the allowed Kiv media folders.";
constexpr std::string_view kLinked = "Refusing a linked reference image path.";
constexpr std::string_view kTooLarge = "Reference must be an image file of at most 25 MiB.";
constexpr std::string_view kGrew = "Reference image exceeds 25 MiB.";
constexpr DecodeLimits kReferenceLimits{8192, 8192, 134'217'728};

// The path and its ancestors below the folder, then the folder itself: none may be a link.
std::expected<void, std::string> refuse_links_below(const fs::path& path, const fs::path& folder) {
  // `folder` must be a leading part of `path`: the walk climbs until the two are equal, and
  // parent_path of "/" is "/" again, so an unrelated folder would keep it looping. With folder
  // /a/b and path /a/b/c/d.png it looks at d.png, c and then b, but not at /a.
  const auto folder_parts = path_components(folder);
  fs::path current = path;
  while (path_components(current) != folder_parts) {
    struct stat info {};
    // lstat describes the link itself; stat would follow it and the test below would not see it.
    if (::lstat(current.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISLNK(info.st_mode)) return error_result(kLinked);
    current = current.parent_path();
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return error_result(kLinked);
  return {};
}

std::expected<std::string, std::string> image_mime_type(const fs::path& path, std::string_view bytes) {
  // SVG goes by its extension and needs only valid UTF-8; the markup is not parsed. For other
  // files the bytes decide, so a JPEG named a.png is answered as image/jpeg.
  if (lower_extension(path) == "svg") {
    if (!is_valid_utf8(bytes)) return error_result("SVG must be UTF-8");
    return "image/svg+xml";
  }
  const ImageFormat format = sniff_image_format(bytes);
  if (format == ImageFormat::unknown) return error_result("Reference is not a supported image");
  if (format == ImageFormat::other) return error_result("Reference must be PNG, JPEG, WebP, GIF or SVG.");
  // The decoded pixels are thrown away; decoding only proves that the whole picture can be read
  // within the limits, which the leading bytes cannot show.
  if (auto decoded = decode_image(bytes, format, kReferenceLimits); !decoded) {
    return std::unexpected("Invalid reference image: " + decoded.error());
  }
  switch (format) {
    case ImageFormat::png:
      return "image/png";
    case ImageFormat::jpeg:
      return "image/jpeg";
    case ImageFormat::gif:
      return "image/gif";
    // `unknown` and `other` were turned away above, which leaves WebP here.
    default:
      return "image/webp";
  }
}

}  // namespace

std::expected<Json, std::string> read_image_reference(const std::vector<fs::path>& folders, std::string_view path) {
  const fs::path given(path);
  // Must precede the prefix test: /media/../etc/x begins with /media yet leads out of it.
  if (!given.is_absolute() || has_parent_component(given)) return error_result(kNotAbsolute);
  const fs::path* matched = nullptr;
  // The first folder that fits is taken, even when a later one lies deeper and fits too.
  for (const auto& folder : folders) {
    if (path_has_prefix(given, folder)) {
      matched = &folder;
      break;
    }
  }
  if (matched == nullptr) return error_result(kOutside);
  // Looks at the path as given, where a link is still visible as a link.
  if (auto unlinked = refuse_links_below(given, *matched); !unlinked) return std::unexpected(unlinked.error());
  const auto policy = resolve_workspace_folder(folders, {}, *matched);
  if (!policy) return std::unexpected(policy.error().message);
  // The policy check takes the path as text, so bytes that are not UTF-8 stop here.
  if (!is_valid_utf8(path)) return error_result("Invalid reference path");
  const auto resolved = check_tool_path(*policy, path, std::nullopt, PathAccess::read);
  if (!resolved) return std::unexpected(resolved.error().message);
  struct stat info {};
  if (::stat(resolved->c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
  // Tested before reading, so an oversized file is not loaded. Exactly 26,214,400 bytes still
  // pass; one more is refused, and a directory gets the same text.
  if (S_ISDIR(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxReferenceBytes) return error_result(kTooLarge);
  auto bytes = read_regular_file_prefix(*resolved, kMaxReferenceBytes, kTooLarge);
  if (!bytes) return std::unexpected(bytes.error());
  // The file can grow between stat and the read, so the bytes in hand are measured again.
  if (bytes->size() > kMaxReferenceBytes) return error_result(kGrew);
  const auto mime_type = image_mime_type(*resolved, *bytes);
  if (!mime_type) return std::unexpected(mime_type.error());
  const auto parts = path_components(*resolved);
  // The last component becomes a JSON string, so it must be a real file name, not the root, and
  // valid UTF-8.
  if (parts.empty() || parts.back() == "/" || !is_valid_utf8(parts.back())) return error_result("Invalid image filename");
  return Json{{"bytes", byte_list_json(*bytes)}, {"filename", parts.back()}, {"mimeType", *mime_type}};
}

// An unusable project folder is no error: it is left out and the path is tried against the
// remaining folders.
std::expected<Json, std::string> load_media_roots(const ReadThumbnailRequest& request) {
  const auto home = user_profile_dir();
  if (!home) return std::unexpected(home.error());
  std::optional<std::string> project;
  if (request.aeProjectDirectory && fs::path(*request.aeProjectDirectory).is_absolute()) {
    std::error_code error;
    const fs::path canonical = fs::canonical(*request.aeProjectDirectory, error);
    // A result from path_component_check means the folder is refused, hence the negation.
    if (!error && fs::is_directory(canonical, error) && !path_component_check(canonical, *home)) {
      // The canonical form serves the checks only. The folder goes on as the caller spelled it,
      // since read_image_reference compares it with the path as given, component by component.
      project = request.aeProjectDirectory;
    }
  }
  auto folders = media_roots(project);
  // Added last, so it is also the last folder tried.
  folders.push_back(*home / ".kiv-files");
  return read_image_reference(folders, request.path);
}

}  // namespace kiv
