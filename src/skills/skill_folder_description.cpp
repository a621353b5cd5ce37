/*
 * Turns delivered paths into descriptions, one for each path and in the same order. After the
 * paths are resolved, each is examined with stat and takes one of three ways: a missing path
 * returns early, a directory must read as a Skill folder, and the rest get a size and, for images
 * and videos, pixel dimensions. One description object is filled along the way, and its kind
 * becomes "skill" only after every folder check has passed.
 */
#include "skills/skill_folder_description.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/unicode.hpp"
#include "media/delivery_kind.hpp"
#include "media/image_files.hpp"
#include "media/media_dimensions.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingFolderName = "Missing Skill folder name";

// Every run of white space made one blank, none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string result;
  bool pending_blank = false;
  while (!text.empty()) {
    const auto next = decode_utf8_char(text);
    const auto piece = text.substr(0, next.length);
    text.remove_prefix(next.length);
    if (next.valid && is_white_space(next.code_point)) {
      // A blank is only noted here and written before the next visible character, so white space
      // at either end leaves nothing behind: "  a \n b " becomes "a b". Bytes that do not decode
      // are copied unchanged.
      pending_blank = !result.empty();
      continue;
    }
    if (pending_blank) result += ' ';
    pending_blank = false;
    result += piece;
  }
  return result;
}

// Uses lstat, so a link to a regular file does not count.
bool is_regular_file_itself(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<void, std::string> describe_folder(DeliveryFileDescription& description, const fs::path& folder,
                                                 const fs::path& skills_folder) {
  // Has to come before the manifest is parsed, so that a refused path is never read.
  if (auto refused = refuse_linked_path(folder / "SKILL.md"); !refused) return refused;
  const auto manifest = parse_skill_manifest(folder);
  if (!manifest) return std::unexpected(manifest.error());
  const fs::path report = folder / "references" / "report.md";
  if (auto refused = refuse_linked_path(report); !refused) return refused;
  description.summary = collapse_white_space(manifest->summary);
  description.has_report = is_regular_file_itself(report);
  std::error_code error;
  const fs::path canonical_skills = fs::canonical(skills_folder, error);
  // The folder arrives canonical, so the Skills folder must be made canonical too before they are
  // compared. Only direct children count: with /a/skills, /a/skills/x is installed and
  // /a/skills/x/y is not. If the Skills folder cannot be resolved, the answer is false rather than
  // an error.
  description.installed = !error && folder.parent_path() == canonical_skills;
  description.skill_id = manifest->id;
  description.display_name = manifest->display_name;
  const fs::path name = folder.filename();
  // The root path has an empty filename. Joined below, an empty name would point at the Skills
  // folder itself and ".." at its parent.
  if (name.empty() || name == "..") return std::unexpected(std::string(kMissingFolderName));
  struct stat info {};
  // With lstat, even a dangling link of that name counts as an existing destination.
  description.destination_exists = ::lstat((skills_folder / name).c_str(), &info) == 0;
  // A preview that is absent or no relative image path just leaves the cover out, whereas a
  // refused cover path fails the description.
  if (manifest->preview && is_relative_image_path(*manifest->preview)) {
    const fs::path cover = folder / fs::path(*manifest->preview);
    if (auto refused = refuse_linked_path(cover); !refused) return refused;
    if (is_regular_file_itself(cover)) description.cover_path = display_path(cover);
  }
  description.kind = "skill";
  return {};
}

}  // namespace

std::expected<DeliveryFileDescription, std::string> describe_skill_folder(std::string_view text,
                                                                          const fs::path& canonical,
                                                                          const fs::path& skills_folder) {
  DeliveryFileDescription description;
  description.path = std::string(text);
  description.kind = delivery_asset_kind(canonical);
  struct stat info {};
  if (::stat(canonical.c_str(), &info) != 0) {
    // Only ENOENT means a missing path, which is a valid answer; other failures, such as denied
    // access, are errors.
    if (errno == ENOENT) return description;
    return std::unexpected(os_error_text(errno));
  }
  description.exists = true;
  if (S_ISDIR(info.st_mode)) {
    if (auto described = describe_folder(description, canonical, skills_folder); !described) {
      return std::unexpected(described.error());
    }
    return description;
  }
  description.size = static_cast<std::uint64_t>(info.st_size);
  std::optional<PixelSize> pixels;
  if (description.kind == "image") pixels = read_image_dimensions(canonical);
  if (description.kind == "video") pixels = read_video_dimensions(canonical);
  // Dimensions that cannot be read leave width and height as they were and do not fail the call.
  if (pixels) {
    description.width = pixels->width;
    description.height = pixels->height;
  }
  return description;
}

std::expected<std::vector<DeliveryFileDescription>, std::string> describe_delivery_files(
    const std::vector<fs::path>& roots, const std::vector<std::string>& paths, const fs::path& skills_folder) {
  if (paths.size() > kMaxDescribedDeliveryFiles) return std::unexpected(std::string(kTooManyDeliveryFiles));
  std::vector<fs::path> resolved;
  for (const auto& path : paths) {
    auto canonical = resolve_delivery_path(roots, path);
    if (!canonical) return std::unexpected(canonical.error());
    resolved.push_back(std::move(*canonical));
  }
  std::vector<DeliveryFileDescription> descriptions;
  // The index pairs each text with its resolved path, which works because the loop above adds
  // exactly one entry per path or returns.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto description = describe_skill_folder(paths[i], resolved[i], skills_folder);
    if (!description) return std::unexpected(description.error());
    descriptions.push_back(std::move(*description));
  }
  return descriptions;
}

}  // namespace kiv
