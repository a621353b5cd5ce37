#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "cli_runner.hpp"
#include "support/temp_home.hpp"

namespace kiv::testing {

// A temporary home with a resource folder and an application data folder,
// for running the skill tools against skill folders made by the test.
class SkillFixture {
 public:
  SkillFixture();

  const std::filesystem::path& root() const { return home_.root(); }
  std::filesystem::path home() const { return home_.root() / "home"; }
  std::filesystem::path resources() const { return home_.root() / "app" / "resources"; }
  std::filesystem::path app_data() const { return home_.root() / "data"; }

  // Writes <skills_root>/<folder>/SKILL.md and gives the skill folder.
  std::filesystem::path add_skill(const std::filesystem::path& skills_root, const std::string& folder,
                                  const std::string& markdown) const;
  // A skill under the resource folder's KivSkills.
  std::filesystem::path add_skill(const std::string& folder, const std::string& markdown) const;

  // Runs a skill tool; `extra` is added to the request object as written.
  CliRun run(const std::string& tool, const std::string& arguments, const std::string& extra = "") const;
  CliRun run_with(const std::string& request, const CliOptions& options) const;

  std::string request_folders() const;

 private:
  ScopedTempHome home_;
};

// The markdown of a skill with the given name, Kiv block lines and body.
std::string skill_markdown(const std::string& name, const std::string& block_lines = "summary: s\n");

// The skill object as the tools print it, built from raw JSON fragments.
struct ExpectedSkill {
  std::string name;
  std::string source = "bundled";
  std::string display_name;  // empty: the name
  std::string activation_summary = "null";
  std::string category = R"("local")";
  std::string content_hash;  // empty: no contentHash key
  std::string description = R"("")";
  std::string domains = "[]";
  std::string execution_type = "null";
  std::string runners = "[]";
  std::string scripts = "[]";
  std::string summary = R"("")";
  std::string tool_groups = "[]";
  std::string use_when = "[]";
  std::string version = "null";

  std::string json() const;
};

ExpectedSkill named_skill(const std::string& name);

// A copy of the skill with `change` applied.
template <typename Change>
ExpectedSkill with(ExpectedSkill skill, Change change) {
  change(skill);
  return skill;
}

std::string sha256_hex(const std::string& bytes);

}  // namespace kiv::testing
