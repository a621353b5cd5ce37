// Describing delivered paths: files, missing paths and Skill folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs_fixture.hpp"
#include "skills/skill_folder_description.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The temporary tree holds two roots, deliveries and skills, and both are passed as allowed roots.
// The skills folder goes in a second time as the installed location, so the same call can tell a
// delivered Skill from an installed one. The tests call describe() and compare one Json value.
class DescribeDeliveryFiles : public ::testing::Test {
 protected:
  // Folds both outcomes into one Json value: a failure becomes the bare error string, a success an
  // array of records. The two can't compare equal, so a single EXPECT_EQ checks the outcome and
  // its content.
  Json describe(const std::vector<std::string>& paths) {
    const auto described = describe_delivery_files(roots_, paths, skills_);
    if (!described) return Json(described.error());
    // Starting from an explicit array makes an empty result [] rather than the null of a default
    // Json.
    Json list = Json::array();
    for (const auto& description : *described) list.push_back(delivery_description_json(description));
    return list;
  }

  // Members are initialised in declaration order: root_ and skills_ call into tree_, and roots_
  // copies both, so this order must stay.
  testing::TempTree tree_;
  fs::path root_ = tree_.dir("deliveries");
  fs::path skills_ = tree_.dir("skills");
  std::vector<fs::path> roots_ = {root_, skills_};
};

TEST_F(DescribeDeliveryFiles, FilesAndMissingPaths) {
  const auto text = tree_.file("deliveries/notes.txt", "hello");
  // This file is not created. Its kind still comes out as image, from the upper-case extension
  // alone, while size and dimensions are null.
  const auto missing = (root_ / "later.PNG").string();
  // The name decides the kind here too: the nine bytes are no picture, so the size is 9 but width
  // and height stay null, without an error.
  const auto broken = tree_.file("deliveries/broken.png", "not a png");
  // The text path is passed first and last and gets a record both times, so duplicates are kept
  // and records follow the request order.
  EXPECT_EQ(describe({text.string(), missing, broken.string(), text.string()}),
            (Json{{{"path", text.string()}, {"exists", true}, {"size", 5u}, {"width", nullptr}, {"height", nullptr},
                   {"kind", "expression"}},
                  {{"path", missing}, {"exists", false}, {"size", nullptr}, {"width", nullptr}, {"height", nullptr},
                   {"kind", "image"}},
                  {{"path", broken.string()}, {"exists", true}, {"size", 9u}, {"width", nullptr}, {"height", nullptr},
                   {"kind", "image"}},
                  {{"path", text.string()}, {"exists", true}, {"size", 5u}, {"width", nullptr}, {"height", nullptr},
                   {"kind", "expression"}}}));
}

TEST_F(DescribeDeliveryFiles, SkillFolders) {
  // The summary carries a tab and runs of blanks; the record has them collapsed to single blanks
  // and trimmed, giving "Makes things glow".
  tree_.file("deliveries/glow/SKILL.md",
             "---\nname: glow\n---\n```kiv\ndisplayName: Glow\nsummary:  Makes\t things   glow \ncover: img/c.png\n```");
  tree_.file("deliveries/glow/img/c.png", "x");
  tree_.file("deliveries/glow/references/report.md", "# report");
  // The folder name and the id differ on purpose. No skills/installed-glow exists, so the true
  // destinationExists of this record can't come from its id. The cover climbs out of the folder,
  // which leaves coverPath out of the record instead of failing the call.
  tree_.file("skills/glow/SKILL.md", "---\nname: installed-glow\n---\n```kiv\ncover: ../outside.png\n```");
  tree_.file("deliveries/bare/SKILL.md", "no metadata");
  // A directory at the report's path does not count as a report, so hasReport is false for this
  // Skill.
  tree_.dir("deliveries/bare/references/report.md");
  const Json described = describe({(root_ / "glow").string(), (skills_ / "glow").string(), (root_ / "bare").string()});
  EXPECT_EQ(described, (Json{{{"path", (root_ / "glow").string()},
                              {"exists", true},
                              {"size", nullptr},
                              {"width", nullptr},
                              {"height", nullptr},
                              {"kind", "skill"},
                              {"skillId", "glow"},
                              {"displayName", "Glow"},
                              {"summary", "Makes things glow"},
                              {"coverPath", (root_ / "glow/img/c.png").string()},
                              {"hasReport", true},
                              {"installed", false},
                              {"destinationExists", true}},
                             {{"path", (skills_ / "glow").string()},
                              {"exists", true},
                              {"size", nullptr},
                              {"width", nullptr},
                              {"height", nullptr},
                              {"kind", "skill"},
                              {"skillId", "installed-glow"},
                              {"displayName", "installed-glow"},
                              {"summary", ""},
                              {"hasReport", false},
                              {"installed", true},
                              {"destinationExists", true}},
                             {{"path", (root_ / "bare").string()},
                              {"exists", true},
                              {"size", nullptr},
                              {"width", nullptr},
                              {"height", nullptr},
                              {"kind", "skill"},
                              {"skillId", "bare"},
                              {"displayName", "bare"},
                              {"summary", ""},
                              {"hasReport", false},
                              {"installed", false},
                              {"destinationExists", false}}}));
}

TEST_F(DescribeDeliveryFiles, OneBadPathFailsTheWholeCall) {
  const auto good = tree_.file("deliveries/a.txt", "x").string();
  tree_.dir("deliveries/not-a-skill");
  tree_.file("deliveries/linked-cover/SKILL.md", "```kiv\ncover: c.png\n```");
  // The link points at a regular file inside the same allowed root, so the refusal is about the
  // link itself and not about where it leads.
  tree_.link("deliveries/linked-cover/c.png", root_ / "a.txt");
  // The good path comes first, yet the result is only the error: no partial list is returned.
  EXPECT_EQ(describe({good, "relative.txt"}), Json("Delivery paths must be absolute without traversal."));
  EXPECT_EQ(describe({good, (root_ / "not-a-skill").string()}),
            Json("failed to read local Skill " + (root_ / "not-a-skill/SKILL.md").string() +
                 ": No such file or directory (os error 2)"));
  EXPECT_EQ(describe({(root_ / "linked-cover").string()}),
            Json("Refusing linked path: " + (root_ / "linked-cover/c.png").string()));
  // The limit is inclusive and counts paths as given: the same path 200 times passes, 201 times
  // fails.
  EXPECT_EQ(describe(std::vector<std::string>(200, good)).size(), 200u);
  EXPECT_EQ(describe(std::vector<std::string>(201, good)), Json("At most 200 delivery files may be described."));
  EXPECT_EQ(describe({}), Json::array());
}

}  // namespace
}  // namespace kiv
