/*
 * Builds the JSON record of one Skill from its manifest, reading the cover and example images from
 * the Skill's folder on each call. Absent optional fields become null rather than being left out,
 * so the record has the same keys for each Skill.
 */
#include "skills/skill_record.hpp"

#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>

#include "base/base64.hpp"
#include "files/file_io.hpp"
#include "media/image_files.hpp"

namespace kiv {
namespace {

// The cover the Zindle installer cached: png, jpg, gif, webp in that order; a cached name
// that is itself a link, or no regular file behind it, is passed over.
std::optional<std::string> cached_cover_data_url(const std::filesystem::path& folder) {
  // The order decides when several covers are cached: with both a png and a webp present, the png
  // is used.
  static constexpr std::array<std::string_view, 4> kExtensions = {"png", "jpg", "gif", "webp"};
  for (const auto extension : kExtensions) {
    const auto path = folder / (".kiv-zindle-cover." + std::string(extension));
    struct stat info {};
    // lstat looks at the name itself, so a link fails the S_ISREG test even when it leads to a
    // regular file.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto bytes = read_file_if_exists(path);
    // A file that vanished since the lstat or can't be read moves the search on to the next
    // extension.
    if (!bytes || !*bytes) continue;
    return "data:" + image_mime_type_for_path(path) + ";base64," + base64_encode(**bytes);
  }
  return std::nullopt;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json example_entries(const SkillManifest& skill) {
  Json entries = Json::array();
  for (const auto& example : skill.preview_examples) {
    // Entries keep the manifest's order, but a skipped example shifts the later ones, so positions
    // needn't match preview_examples.
    if (auto entry = clipboard_image_entry_json(skill.folder, example)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

Json skill_record_json(const SkillManifest& skill) {
  auto cover = cached_cover_data_url(skill.folder);
  // The manifest's own image is read only when no cached cover was found. The record's "preview"
  // still holds the path as written, while "previewCover" holds the image data.
  if (!cover && skill.preview) cover = read_relative_image_data_url(skill.folder, *skill.preview);
  return Json{{"id", skill.id},
              {"name", skill.name},
              {"displayName", skill.display_name},
              {"description", skill.description},
              {"summary", skill.summary},
              {"category", skill.category},
              {"domains", skill.domains},
              {"useWhen", skill.use_when},
              {"requiredTools", skill.required_tools},
              {"executionType", optional_text(skill.execution_type)},
              {"manifestVersion", optional_text(skill.manifest_version)},
              {"toolGroups", skill.tool_groups},
              {"assets", skill.assets},
              {"activationSummary", optional_text(skill.activation_summary)},
              {"toolCount", skill.tool_count},
              {"preview", optional_text(skill.preview)},
              {"previewCover", optional_text(cover)},
              {"previewExamples", example_entries(skill)},
              {"path", skill.path},
              {"enabled", skill.enabled},
              {"source", skill.source},
              {"version", optional_text(skill.version)}};
}

}  // namespace kiv
