/*
 * Turns a folder's SKILL.md into a SkillManifest. The file is read with a size bound and checked
 * for UTF-8, and those steps hold all the failures. The fields are then picked from two parts of
 * the text, the front matter and the kiv block, with fallbacks that build on fields set earlier.
 */
#include "skills/skill_manifest.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "backend/front_matter_list.hpp"
#include "base/unicode.hpp"
#include "files/file_io.hpp"
#include "platform/os_error.hpp"
#include "platform/private_files.hpp"
#include "skills/front_matter.hpp"

namespace kiv {
namespace {

constexpr std::string_view kManifestFile = "SKILL.md";
constexpr std::string_view kFallbackName = "local-skill";

// The folder's last name component ("/a/b/" names "b"; "/" and "/a/.." name nothing).
std::string folder_name_or_fallback(std::filesystem::path folder) {
  // "/a/b/" has an empty filename and "/a/b/." has ".", so both step up to "/a/b". The
  // has_relative_path test ends the loop at "/", whose parent is itself.
  while (folder.has_relative_path() && (folder.filename().empty() || folder.filename() == ".")) {
    folder = folder.parent_path();
  }
  const std::string last = folder.has_relative_path() ? folder.filename().string() : std::string();
  if (last.empty() || last == ".." || !is_valid_utf8(last)) return std::string(kFallbackName);
  return last;
}

}  // namespace

std::expected<SkillManifest, std::string> parse_skill_manifest(const std::filesystem::path& folder) {
  const auto file = folder / kManifestFile;
  const auto failure = [&](const std::string& cause) {
    return std::unexpected("failed to read local Skill " + display_path(file) + ": " + cause);
  };
  // Never through a link (it could lead out of the Skill's folder), never a pipe or device
  // (a pipe would hold the listing, a device would fill memory), and never without bound.
  std::string not_regular(kSkillManifestNotRegular);
  // This stat only picks the wording: a folder named SKILL.md is reported with the system's "is a
  // directory" text. The read below does the refusing.
  if (const auto info = stat_if_exists(file, false); info && *info && S_ISDIR((*info)->st_mode)) not_regular = os_error_text(EISDIR);
  const auto text = read_regular_file_prefix(file, kMaxSkillManifestBytes, not_regular, false);
  if (!text) return failure(text.error());
  // Exactly 1048576 bytes pass; a longer text is refused rather than parsed cut short.
  if (text->size() > kMaxSkillManifestBytes) return failure(std::string(kSkillManifestTooLarge));
  if (!is_valid_utf8(*text)) return failure("stream did not contain valid UTF-8");

  const std::string_view front = skill_front_matter_block(*text);
  const std::string_view kiv = skill_kiv_block(*text);
  SkillManifest manifest;
  // The id follows the name, and state entries are looked up by id, so a renamed Skill no longer
  // finds its old entry.
  manifest.name = front_matter_scalar(front, "name").value_or(folder_name_or_fallback(folder));
  manifest.id = manifest.name;
  manifest.description = front_matter_scalar(front, "description").value_or("");
  manifest.version = front_matter_scalar(front, "version");
  // The fallbacks read name and description from the manifest, so both must be set before this
  // point.
  manifest.display_name = front_matter_scalar(kiv, "displayName").value_or(manifest.name);
  manifest.summary = front_matter_scalar(kiv, "summary").value_or(manifest.description);
  manifest.category = front_matter_scalar(kiv, "category").value_or("local");
  manifest.domains = front_matter_line_value(kiv, "domains");
  manifest.use_when = front_matter_line_value(kiv, "useWhen");
  manifest.required_tools = front_matter_list(kiv, "requires", "tools");
  manifest.tool_count = manifest.required_tools.size();
  // "cover" wins when both keys are present. "preview" can be a plain path or the parent of the
  // "examples" list read next.
  manifest.preview = front_matter_scalar(kiv, "cover");
  if (!manifest.preview) manifest.preview = front_matter_scalar(kiv, "preview");
  manifest.preview_examples = front_matter_list(kiv, "preview", "examples");
  manifest.execution_type = skill_execution_type(kiv);
  manifest.scripts = skill_execution_scripts(kiv);
  manifest.runners = front_matter_list(kiv, "execution", "runners");
  manifest.tool_groups = front_matter_list_values(kiv, "toolGroups");
  manifest.assets = front_matter_list_values(kiv, "assets");
  manifest.activation_summary = skill_activation_summary(kiv);
  // Kept apart from the front matter version, which the listing may replace with the installed
  // one.
  manifest.manifest_version = front_matter_scalar(kiv, "version");
  // source and enabled keep their defaults here; the listing fills them in.
  manifest.path = display_path(file);
  manifest.folder = folder;
  return manifest;
}

}  // namespace kiv
