// The Skills that ship with the program: each one parses with the manifest reader into the
// names and summaries the Skills tab shows, and the program lists all nine as bundled from
// its own copy under builtin/skills.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_manifest.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

const fs::path kShippedSkills = KIV_SHIPPED_SKILLS_DIR;

struct ShippedSkill {
  std::string display_name;
  std::string summary;
};

// The English names and summaries the Skills tab gives the built-in Skills; the files
// carry the same texts so any other reader of the manifest shows them too.
const std::map<std::string, ShippedSkill> kExpected = {
    {"kiv-dock", {"Panel Buttons", "Keep verified actions in the AE panel for one-click reuse."}},
    {"kiv-learn", {"Project Learning", "Learn motion, visual style and techniques from AEP projects, with reusable assets."}},
    {"kiv-skill-creator",
     {"Skill Creator",
      "Organize methods from projects, storyboards or conversations into reusable Skills and style entries."}},
    {"kiv-director", {"Animation Production", "Plan, confirm and produce a complete multi-shot animation."}},
    {"kiv-stylebook", {"Stylebook", "Recipes for collage and 3D styles."}},
    {"kiv-storyboard", {"Storyboard", "Design a storyboard and confirm the build plan before AE construction."}},
    {"kiv-js",
     {"Expressions & Scripts", "Reference for complex expressions, fixing expression errors and AE script automation."}},
    {"kiv-generate-asset",
     {"Asset Generation",
      "Plan the layer assets a shot needs, write image prompts and import clean results into AE."}},
    {"velmorkit-text-null",
     {"Text Tracking Nulls", "Add nulls that follow a text layer\u2019s edges, endpoints or corners."}},
};

TEST(ShippedSkills, EachParsesWithItsNameSummaryToolsAndVersion) {
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kShippedSkills)) folders.push_back(entry.path().filename().string());
  std::sort(folders.begin(), folders.end());
  std::vector<std::string> expected_names;
  for (const auto& [name, texts] : kExpected) expected_names.push_back(name);
  EXPECT_EQ(folders, expected_names);

  for (const auto& [name, texts] : kExpected) {
    SCOPED_TRACE(name);
    auto manifest = parse_skill_manifest(kShippedSkills / name);
    ASSERT_TRUE(manifest) << manifest.error();
    // The page maps a bundled Skill to its localised texts by this name.
    EXPECT_EQ(manifest->name, name);
    EXPECT_GE(manifest->description.size(), 60u) << "the one line the agent chooses Skills by";
    EXPECT_EQ(manifest->display_name, texts.display_name);
    EXPECT_EQ(manifest->summary, texts.summary);
    EXPECT_NE(manifest->category, "local");
    EXPECT_FALSE(manifest->domains.empty());
    EXPECT_FALSE(manifest->use_when.empty());
    EXPECT_GE(manifest->required_tools.size(), 3u);
    EXPECT_EQ(manifest->version, "1.0.0");
    EXPECT_EQ(manifest->manifest_version, "1.0.0");
    EXPECT_FALSE(manifest->execution_type.has_value());
    // A Skill that sends the agent to its reference files names each one it ships, and
    // each one it names is there.
    const std::string body = testing::read_file(kShippedSkills / name / "SKILL.md");
    if (body.find("kiv_read_skill_file") == std::string::npos) continue;
    for (const auto& entry : fs::directory_iterator(kShippedSkills / name / "references")) {
      EXPECT_NE(body.find("references/" + entry.path().filename().string()), std::string::npos) << entry.path();
    }
    for (std::size_t at = body.find("references/"); at != std::string::npos; at = body.find("references/", at + 1)) {
      const std::string relative = body.substr(at, body.find_first_of("` )\n", at) - at);
      if (relative.ends_with(".md")) {
        EXPECT_TRUE(fs::is_regular_file(kShippedSkills / name / relative)) << relative;
      }
    }
  }
}

using ShippedSkillListing = testing::KivSkills;

TEST_F(ShippedSkillListing, ListsAllNineAsBundledFromTheBuiltinCopy) {
  fs::copy(kShippedSkills, resources() / "KivSkills", fs::copy_options::recursive);
  const auto answer = call("list_local_skills", Json::object());
  ASSERT_TRUE(answer) << answer.error().dump();
  const fs::path bundled_root = answer->at("bundledSkillRoot").get<std::string>();
  EXPECT_EQ(bundled_root.filename(), "skills");
  EXPECT_EQ(bundled_root.parent_path().filename(), "builtin");

  const Json& skills = answer->at("skills");
  ASSERT_EQ(skills.size(), kExpected.size());
  for (const Json& skill : skills) {
    const std::string name = skill.at("name").get<std::string>();
    SCOPED_TRACE(name);
    ASSERT_TRUE(kExpected.contains(name));
    EXPECT_EQ(skill.at("source"), "bundled");
    EXPECT_EQ(skill.at("enabled"), true);
    EXPECT_EQ(skill.at("displayName"), kExpected.at(name).display_name);
    // The copy holds every file of the shipped folder, byte for byte.
    for (const auto& entry : fs::recursive_directory_iterator(kShippedSkills / name)) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), kShippedSkills);
      EXPECT_EQ(testing::read_file(bundled_root / relative), testing::read_file(entry.path())) << relative;
    }
  }
}

}  // namespace
}  // namespace kiv
