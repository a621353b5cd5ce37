#pragma once

// A Skill folder's SKILL.md read into the fields the rest of the program uses. Reading can
// fail; parsing never does: missing or malformed keys leave the defaults.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

struct SkillManifest {
  std::string id;            // a copy of name
  std::string name;          // front matter; else the folder's name; else "local-skill"
  std::string description;   // front matter; else empty
  std::string display_name;  // kiv block; else name
  std::string summary;       // kiv block; else description
  std::string category = "local";       // kiv block; else "local"
  std::vector<std::string> domains;     // kiv block lists
  std::vector<std::string> use_when;
  std::vector<std::string> required_tools;  // "tools" under "requires"
  std::size_t tool_count = 0;               // entries of required_tools
  std::optional<std::string> preview;  // kiv block "cover", else "preview": the cover image path
  std::vector<std::string> preview_examples;  // "examples" under "preview"
  std::optional<std::string> execution_type;
  std::vector<std::string> scripts;
  std::vector<std::string> runners;
  std::vector<std::string> tool_groups;  // inline or block lists
  std::vector<std::string> assets;
  std::optional<std::string> activation_summary;
  std::optional<std::string> version;           // front matter; the listing puts the installed version here
  std::optional<std::string> manifest_version;  // kiv block "version", as written
  std::string path;                             // the SKILL.md path as text
  std::filesystem::path folder;
  std::string source = "local";  // the listing sets "bundled", "zindle" or "local"
  bool enabled = true;           // the listing sets it from the skill state
};

// The largest SKILL.md read, far above any real Skill's.
inline constexpr std::size_t kMaxSkillManifestBytes = 1024 * 1024;
inline constexpr std::string_view kSkillManifestNotRegular = "not a regular file";
inline constexpr std::string_view kSkillManifestTooLarge = "larger than 1 MiB";

// Reads <folder>/SKILL.md as UTF-8, a regular file of at most 1 MiB that is no link (the
// folder's own path may hold links); failure: "failed to read local Skill <path>: <error>".
std::expected<SkillManifest, std::string> parse_skill_manifest(const std::filesystem::path& folder);

}  // namespace kiv
