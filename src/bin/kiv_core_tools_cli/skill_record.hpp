/*
 * Plain data for one skill, with no behaviour of its own: the copies of its texts and lists and
 * the folder they belong to.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_system.hpp"

namespace kiv::tools_cli {

// One skill loaded from a skill folder's SKILL.md.
struct SkillRecord {
  std::string id;
  std::string name;
  std::string displayName;
  std::string description;
  std::string summary;
  std::string category;
  std::vector<std::string> domains;
  std::vector<std::string> useWhen;
  std::vector<std::string> toolGroups;
  std::vector<std::string> scripts;
  std::vector<std::string> runners;
  fs::path skillDir;
  std::string source;
  std::string markdown;
  // An absent optional is distinct from one that holds an empty string.
  std::optional<std::string> activationSummary;
  std::optional<std::string> executionType;
  std::optional<std::string> version;
};

}  // namespace kiv::tools_cli
