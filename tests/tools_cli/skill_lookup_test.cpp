/*
 * Checks which skill folder a name leads to, first by the rules for comparing names and then by
 * the order in which skill roots are searched. The tests put skills of equal or related names into
 * several roots, run the listing or reading tool, and take the folder or the source out of its
 * answer. Because the copies differ in their folder, the path in the answer shows which root won.
 * Later steps in a test often depend on earlier ones, since roots are removed or replaced along
 * the way.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "skill_fixture.hpp"
#include "test_files.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// The name is pasted in unescaped, so it must already be fit for a JSON string.
std::string not_found_line(const std::string& escaped_name) {
  return R"({"error":{"classification":"recoverable","code":"SKILL_NOT_FOUND","message":"Skill ')" + escaped_name +
         R"(' is not installed or enabled."},"ok":false})" + "\n";
}

// The skill folder that a successful listing names, or the whole line.
std::string found_dir(const CliRun& run) {
  const std::string key = R"("skillDir":")";
  const auto start = run.out.find(key);
  // The opening key tells a listing from an error. Other output is returned whole, so that a
  // failed comparison shows it.
  if (start == std::string::npos || !run.out.starts_with(R"({"files")")) return run.out;
  // skillDir is the last key, so the last quote in the line closes its value, even if the path
  // itself holds an escaped quote.
  return run.out.substr(start + key.size(), run.out.rfind('"') - start - key.size());
}

// Reads the first source key up to the next quote, and gives the whole output when there is no
// such key.
std::string source_of(const CliRun& run) {
  const std::string key = R"("source":")";
  const auto start = run.out.find(key);
  return start == std::string::npos ? run.out : run.out.substr(start + key.size(), run.out.find('"', start + key.size()) - start - key.size());
}

TEST(SkillLookup, MatchesNameIdOrDisplayNameUnderTheUnicodeLowerCaseMapping) {
  SkillFixture fixture;
  const auto brand = fixture.add_skill("brand_style_v2", skill_markdown("brand-style", "displayName: Brand Style\n"));
  const auto unnamed = fixture.add_skill("Unnamed", "```kiv\nsummary: s\n```\n");
  // The literal is split because a hex escape takes in every hex digit after it, and the c of cole
  // is one.
  const auto ecole = fixture.add_skill("ecole", skill_markdown("\xC3\xA9" "cole"));                 // école
  const auto final_sigma = fixture.add_skill("odos", skill_markdown("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"));  // οδος
  fixture.add_skill("odosm", skill_markdown("x\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"));  // xοδοσ
  fixture.add_skill("strasse", skill_markdown("stra\xC3\x9F" "e"));  // straße
  fixture.add_skill("cafe", skill_markdown("cafe\xCC\x81"));        // cafe + combining acute
  // Names are compared exactly once lower-cased. STRASSE becomes strasse, which is not straße, and
  // a precomposed é does not equal e with a combining accent. A capital sigma ending a word
  // becomes ς, so XΟΔΟΣ gives xοδος while the stored name ends in σ. brand_style_v2 finds nothing
  // because that skill has a name of its own; Unnamed has none and is found by its folder. A
  // leading blank is not trimmed.
  const struct {
    std::string name;
    std::string found;  // empty: not found
  } cases[] = {
      {"BRAND-STYLE", brand.string()},
      {"bRaNd StYlE", brand.string()},
      {"brand_style_v2", ""},
      {"unnamed", unnamed.string()},
      {"\xC3\x89" "COLE", ecole.string()},                              // ÉCOLE
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", final_sigma.string()},       // ΟΔΟΣ ends in final sigma
      {"X\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", ""},                        // XΟΔΟΣ does not reach medial σ
      {"STRASSE", ""},
      {"caf\xC3\xA9", ""},
      {" brand-style", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const CliRun run = fixture.run("kiv_list_skill_files", R"({"name":)" + json_quoted(c.name) + "}");
    if (c.found.empty()) {
      EXPECT_EQ(run.out, not_found_line(c.name)) << c.name;
    } else {
      EXPECT_EQ(found_dir(run), c.found) << c.name;
    }
  }
}

TEST(SkillRoots, PerUserFoldersComeFirstWithTheDefaultApplicationDataFolder) {
  SkillFixture fixture;
  const fs::path kiv_files = fixture.home() / ".kiv-files";
  const fs::path default_data = fixture.home() / ".local" / "share" / "app.velmor.kiv";
  // The same name goes into four roots, so the folder in the answer tells which one is searched
  // first. Removing them one by one further down shows the whole order: skills, builtin/skills,
  // the resource folder, the application data folder.
  const auto user = fixture.add_skill(kiv_files / "skills", "dup", skill_markdown("dup"));
  const auto builtin = fixture.add_skill(kiv_files / "builtin" / "skills", "dup", skill_markdown("dup"));
  const auto shipped = fixture.add_skill("dup", skill_markdown("dup"));
  const auto data = fixture.add_skill(default_data / "KivSkills", "dup", skill_markdown("dup"));
  fixture.add_skill(default_data / "KivSkills", "only-data", skill_markdown("only-data"));
  const std::string resource = R"("resourceDir":)" + json_quoted(fixture.resources().string());
  const auto lookup = [&](const std::string& name, const std::string& app_data) {
    // resource is never empty, so run does not add the fixture's own folders. With an empty
    // app_data the request has no appDataDir and the tool uses its default.
    return fixture.run("kiv_list_skill_files", R"({"name":")" + name + R"("})", resource + app_data);
  };

  EXPECT_EQ(found_dir(lookup("dup", "")), user.string());
  EXPECT_EQ(source_of(lookup("dup", "")), "bundled");
  EXPECT_EQ(source_of(lookup("only-data", "")), "installed");
  // The same folder written with doubled and trailing separators is the default.
  const std::string spelled = default_data.parent_path().string() + "//app.velmor.kiv/";
  EXPECT_EQ(found_dir(lookup("dup", R"(,"appDataDir":)" + json_quoted(spelled))), user.string());
  // Another letter case is another folder: no per-user roots.
  const std::string other_case = default_data.parent_path().string() + "/App.velmor.kiv";
  EXPECT_EQ(found_dir(lookup("dup", R"(,"appDataDir":)" + json_quoted(other_case))), shipped.string());
  EXPECT_EQ(source_of(lookup("dup", R"(,"appDataDir":)" + json_quoted(other_case))), "bundled");

  // The folder has to go before a file can take its name. The file is then passed over and the
  // next root answers.
  fs::remove_all(user.parent_path());
  write_file(kiv_files / "skills", "a file is no root");
  EXPECT_EQ(found_dir(lookup("dup", "")), builtin.string());
  EXPECT_EQ(source_of(lookup("dup", "")), "bundled");
  fs::remove_all(builtin.parent_path());
  EXPECT_EQ(found_dir(lookup("dup", "")), shipped.string());
  fs::remove_all(shipped.parent_path());
  EXPECT_EQ(found_dir(lookup("dup", "")), data.string());
  // The folder that gave installed for only-data gives bundled now that no other root comes before
  // it, so the source goes with the place in the search order and not with the folder.
  EXPECT_EQ(source_of(lookup("dup", "")), "bundled");
}

TEST(SkillRoots, UserProfileIsReadOnlyWhenSetAndAnEmptyValueIsTheWorkingFolder) {
  SkillFixture fixture;
  ScopedTempDir work;
  fixture.add_skill(work.path() / ".kiv-files" / "skills", "cwd", skill_markdown("cwd"));
  fixture.add_skill(fixture.home() / ".kiv-files" / "skills", "profile", skill_markdown("profile"));
  CliOptions options;
  options.working_dir = work.path();
  // No folders are named, so the defaults apply. The percent sign marks where run_for puts the
  // skill name.
  const std::string request = R"({"tool":"kiv_read_skill","args":{"name":"%"}})";
  const auto run_for = [&](const std::string& name, std::optional<std::string> profile) {
    // options is shared by the calls, so each call has to set the variable anew.
    options.environment["USERPROFILE"] = profile;
    std::string text = request;
    text.replace(text.find('%'), 1, name);
    return fixture.run_with(text, options);
  };
  // The first 20 characters reach to the f of false, which is enough to tell a skill that was read
  // from an error line.
  EXPECT_EQ(run_for("cwd", "").out.substr(0, 20), R"({"assetsAvailable":f)");
  // The skill is in place under the home folder, yet it is not found: the home folder does not
  // stand in for a missing USERPROFILE.
  EXPECT_EQ(run_for("profile", std::nullopt).out, not_found_line("profile"));
  EXPECT_EQ(run_for("profile", fixture.home().string()).out.substr(0, 20), R"({"assetsAvailable":f)");
}

TEST(SkillRoots, WithoutHomeTheDefaultFolderIsRelativeToTheWorkingFolder) {
  SkillFixture fixture;
  ScopedTempDir work;
  const auto skill = fixture.add_skill(work.path() / ".local" / "share" / "app.velmor.kiv" / "KivSkills", "rel",
                                       skill_markdown("rel"));
  (void)skill;
  CliOptions options;
  options.working_dir = work.path();
  options.environment["HOME"] = std::nullopt;
  // resourceDir names a folder that does not exist, which leaves the default application data
  // folder to supply the skill. The path in the answer stays relative.
  const CliRun run = fixture.run_with(
      R"({"tool":"kiv_list_skill_files","args":{"name":"rel"},"resourceDir":"nowhere"})", options);
  EXPECT_EQ(found_dir(run), ".local/share/app.velmor.kiv/KivSkills/rel");
  options.environment["HOME"] = "\xFF";  // not UTF-8: as if unset
  EXPECT_EQ(found_dir(fixture.run_with(
                R"({"tool":"kiv_list_skill_files","args":{"name":"rel"},"resourceDir":"nowhere"})", options)),
            ".local/share/app.velmor.kiv/KivSkills/rel");
}

TEST(SkillRoots, TheResourceFolderOrItsParentGivesOneRoot) {
  SkillFixture fixture;
  // The fixture's resource folder is app/resources, so the parent's skills lie in app/KivSkills.
  const fs::path parent_skills = fixture.resources().parent_path() / "KivSkills";
  const auto from_parent = fixture.add_skill(parent_skills, "p", skill_markdown("p"));
  // An appDataDir other than the default keeps the per-user roots out, so the answer depends on
  // the resource root.
  const auto lookup = [&](const std::string& resource_dir, const std::string& name) {
    return fixture.run("kiv_list_skill_files", R"({"name":")" + name + R"("})",
                       R"("resourceDir":)" + json_quoted(resource_dir) + R"(,"appDataDir":"elsewhere")");
  };
  // No KivSkills in the resource folder: its parent's, also with a trailing separator.
  EXPECT_EQ(found_dir(lookup(fixture.resources().string(), "p")), from_parent.string());
  EXPECT_EQ(found_dir(lookup(fixture.resources().string() + "/", "p")), from_parent.string());
  // A dangling link counts as missing.
  fs::create_directory_symlink(fixture.root() / "gone", fixture.resources() / "KivSkills");
  EXPECT_EQ(found_dir(lookup(fixture.resources().string(), "p")), from_parent.string());
  // This removes the link itself, so that a real KivSkills folder can be made at the same path.
  fs::remove(fixture.resources() / "KivSkills");
  // Present in the resource folder: the parent's is not read.
  fixture.add_skill("own", skill_markdown("own"));
  EXPECT_EQ(lookup(fixture.resources().string(), "p").out, not_found_line("p"));
}

TEST(SkillRoots, AnEarlierRootHidesASkillOfTheSameNameAndTheSameFolderMayComeTwice) {
  SkillFixture fixture;
  // This skill matches same by its display name, the one in the later root by its name. The order
  // of the roots decides, not the kind of match.
  const auto shipped = fixture.add_skill("a", skill_markdown("other", "displayName: Same\n"));
  fixture.add_skill(fixture.app_data() / "KivSkills", "b", skill_markdown("same"));
  EXPECT_EQ(found_dir(fixture.run("kiv_list_skill_files", R"({"name":"same"})")), shipped.string());
  const std::string twice =
      R"("resourceDir":)" + json_quoted(fixture.app_data().string()) + R"(,"appDataDir":)" + json_quoted(fixture.app_data().string());
  // Both roots are the same folder, and the first of them sets the source.
  EXPECT_EQ(source_of(fixture.run("kiv_list_skill_files", R"({"name":"same"})", twice)), "bundled");
}

}  // namespace
}  // namespace kiv::testing
