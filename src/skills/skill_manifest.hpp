#pragma once

// A Skill folder's SKILL.md read into the fields the rest of the program uses. Reading can
// fail; parsing never does: missing or malformed keys leave the defaults.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kiv {

struct SkillManifest {
  std::string id;            // a copy of name
  std::string name;          // front matter; else the folder's name; else "local-skill"
  std::string description;   // front matter; else empty
  std::string display_name;  // kiv block; else name
  std::string summary;       // kiv block; else description
  std::optional<std::string> preview;  // kiv block "cover", else "preview": the cover image path
  std::optional<std::string> version;  // front matter
  std::string path;                    // the SKILL.md path as text
  std::filesystem::path folder;
};

// Reads <folder>/SKILL.md as UTF-8; failure: "failed to read local Skill <path>: <error>".
std::expected<SkillManifest, std::string> parse_skill_manifest(const std::filesystem::path& folder);

}  // namespace kiv
