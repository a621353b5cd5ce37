// The Skill trash: moving an installed Skill there with its record, the listing with its
// order and display names, removing one trashed Skill or all, and links leading out.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_trash.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Runs the trash commands against real folders and compares the trash, the state file and the
// command results afterwards. An installed Skill moves from the user root to .Trash below it, gets
// a deletion record, and loses its state entry; listing, single removal and emptying then work
// from what lies in .Trash. The tests build trash contents directly when they need names or
// records that a normal delete would not produce. Errors are compared as text through one helper,
// which turns an unexpected success into a visible string.
class SkillTrash : public testing::KivSkills {
 protected:
  fs::path trash() const { return user_root() / ".Trash"; }
  std::string error_of(const CommandResult& result) { return result ? "<no error>" : result.error().get<std::string>(); }
  // The id here is matched against the folder name in the trash, whereas delete_local_skill looks
  // for the Skill's manifest name.
  CommandResult remove_trashed(const std::string& id) {
    return call("permanently_delete_trashed_skill", {{"request", {{"skillId", id}}}});
  }
  static std::string skill_md(const std::string& name) { return "---\nname: " + name + "\n---\n"; }
  void write_state(const Json& state) { write_file(state_file(), state.dump()); }
};

TEST_F(SkillTrash, DeleteMovesTheFolderWritesTheRecordAndDropsTheStateEntry) {
  // Folder and manifest name differ on purpose: the Skill is found and recorded as "alpha", but it
  // keeps the name "alpha-folder" in the trash.
  installed("alpha-folder", skill_md("alpha"));
  installed("beta", skill_md("beta"));
  shipped("shipped", skill_md("shipped"));
  write_state({{"alpha", {{"enabled", false}}}, {"beta", {{"enabled", false}}}});

  const Json result = call("delete_local_skill", {{"request", {{"skillId", "alpha"}}}}).value();
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["skillId"], "alpha");
  // The reported time is read back so that the record can be compared byte for byte, which ties
  // the two to a single clock reading.
  const std::string at = result["trashedAt"].get<std::string>();
  EXPECT_FALSE(fs::exists(user_root() / "alpha-folder"));
  EXPECT_EQ(testing::read_file(trash() / "alpha-folder" / ".kiv-deleted.json"),
            "{\n  \"deletedAt\": \"" + at + "\",\n  \"skillId\": \"alpha\"\n}");
  EXPECT_EQ(Json::parse(testing::read_file(state_file())), (Json{{"beta", {{"enabled", false}}}}));

  // A second folder of the same name takes the suffixed name from the injected clock.
  installed("alpha-folder", skill_md("alpha"));
  // The fixed clock makes the name predictable: "alpha-folder" is already taken in the trash, so
  // this one becomes "alpha-folder-1234".
  ASSERT_TRUE(delete_local_skill(app_, "alpha", [] { return std::uint64_t{1234}; }));
  EXPECT_TRUE(fs::is_directory(trash() / "alpha-folder-1234"));

  // "alpha" has no installed copy left after two deletes, "shipped" lies in the resources and not
  // in the user root, and "Beta" differs from "beta" by case.
  for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
           {"alpha", "Skill alpha was not found."},
           {"shipped", "Skill shipped was not found."},
           {"Beta", "Skill Beta was not found."}}) {
    EXPECT_EQ(error_of(call("delete_local_skill", {{"request", {{"skillId", id}}}})), text);
  }
  EXPECT_TRUE(fs::exists(resources() / "KivSkills" / "shipped"));
  EXPECT_TRUE(fs::exists(user_root() / "beta"));
  // Just the field name is looked for, so the rest of the message may change.
  EXPECT_EQ(error_of(call("delete_local_skill", {{"request", Json::object()}})).find("skillId") != std::string::npos,
            true);
}

TEST_F(SkillTrash, DeletingWithoutAStateEntryWritesTheStateBackAndAnUnreadableStateStaysAsItWas) {
  installed("gamma", skill_md("gamma"));
  installed("delta", skill_md("delta"));
  ASSERT_TRUE(call("delete_local_skill", {{"request", {{"skillId", "gamma"}}}}));
  // There was no entry to drop, yet the state is still written, as an empty object.
  EXPECT_EQ(testing::read_file(state_file()), "{}");

  // The state is broken before the second delete, so the command fails at the state step, after
  // the folder has moved. A failed delete can therefore leave the Skill in the trash with its old
  // state entry.
  write_file(state_file(), "not json");
  const auto failed = call("delete_local_skill", {{"request", {{"skillId", "delta"}}}});
  EXPECT_FALSE(failed);
  EXPECT_EQ(testing::read_file(state_file()), "not json");
  // The folder was already moved; it is listed from the trash with its record.
  EXPECT_TRUE(read_trash_record(trash() / "delta"));
}

TEST_F(SkillTrash, ListingShowsNewestFirstWithDisplayNamesFromManifestStateOrName) {
  // Without a record text the folder is made but gets no record file.
  const auto make = [&](const std::string& name, const std::optional<std::string>& record) {
    fs::create_directories(trash() / name);
    if (record) write_file(trash() / name / ".kiv-deleted.json", *record);
  };
  // "nine" is made before "ten" but must be listed after it, so the order comes from deletedAt and
  // not from creation.
  make("nine", R"({"deletedAt":"2026-01-01T09:00:00.000Z"})");
  make("none", std::nullopt);
  make("ten", R"({"deletedAt":"2026-01-01T10:00:00.000Z","skillId":"x"})");
  make("bad-json", "{");
  make("array", R"(["2026"])");
  make("number", R"({"deletedAt": 5})");
  // This folder name is not valid UTF-8 and cannot go into JSON as it is, so the listing shows the
  // id "deleted-skill" in its place.
  make(std::string("raw-\xff"), std::nullopt);
  write_skill(trash() / "with-manifest", "---\nname: m\n---\n```kiv\ndisplayName: Shown Name\n```\n");
  write_file(trash() / "plain-file", "x");
  // "none" takes its display name from here. The one for "number" is not a string, so it is passed
  // over for the folder name.
  write_state({{"none", {{"displayName", "From State"}}}, {"number", {{"displayName", 7}}}});

  const Json listed = call("list_trashed_skills", Json::object()).value();
  EXPECT_EQ(listed["trashRoot"], trash().string());
  const Json& skills = listed["skills"];
  // Eight folders were made; plain-file is not a folder and is left out.
  ASSERT_EQ(skills.size(), 8u);
  EXPECT_EQ(skills[0]["id"], "ten");
  EXPECT_EQ(skills[1]["id"], "nine");
  EXPECT_EQ(skills[0]["deletedAt"], "2026-01-01T10:00:00.000Z");
  EXPECT_EQ(skills[0]["path"], (trash() / "ten").string());
  std::map<std::string, Json> by_id;
  // The first two are the dated ones. The rest have no usable time, so they are looked up by id
  // and their order is left open.
  for (std::size_t index = 2; index < skills.size(); ++index) {
    EXPECT_EQ(skills[index]["deletedAt"], nullptr);
    by_id[skills[index]["id"].get<std::string>()] = skills[index];
  }
  EXPECT_EQ(by_id.at("none")["displayName"], "From State");
  EXPECT_EQ(by_id.at("number")["displayName"], "number");
  EXPECT_EQ(by_id.at("bad-json")["displayName"], "bad-json");
  EXPECT_EQ(by_id.at("deleted-skill")["displayName"], "deleted-skill");
  EXPECT_EQ(by_id.at("with-manifest")["displayName"], "Shown Name");
  EXPECT_TRUE(by_id.contains("array"));

  // A manifest with invalid UTF-8 makes the whole listing fail; that Skill is not just skipped or
  // shown by its folder name.
  write_file(trash() / "with-manifest" / "SKILL.md", "\xff\xfe");
  EXPECT_FALSE(call("list_trashed_skills", Json::object()));
}

TEST_F(SkillTrash, PermanentDeleteMatchesExactFolderNamesAndEmptyingCountsFolders) {
  fs::create_directories(trash() / "keep");
  fs::create_directories(trash() / "Case");
  fs::create_directories(trash() / std::string("raw-\xff"));
  write_file(trash() / "file", "x");
  // "case" differs from "Case", "file" is not a folder, and the last id is "raw-" with the Unicode
  // replacement character, which must not match the folder whose name has the raw byte 0xff.
  for (const auto& id : {"case", "file", "missing", "raw-\xef\xbf\xbd"}) {
    EXPECT_EQ(error_of(remove_trashed(id)), "trashed Skill " + std::string(id) + " was not found.");
  }
  EXPECT_EQ(remove_trashed("Case").value(), (Json{{"ok", true}, {"skillId", "Case"}}));
  EXPECT_FALSE(fs::exists(trash() / "Case"));

  // The two are "keep" and the folder with the raw byte; "Case" is already gone, and the plain
  // file is neither counted nor removed.
  EXPECT_EQ(call("empty_skill_trash", Json::object()).value(), (Json{{"ok", true}, {"deleted", 2}}));
  EXPECT_EQ(testing::read_file(trash() / "file"), "x");
  EXPECT_EQ(call("empty_skill_trash", Json::object()).value()["deleted"], 0);
  EXPECT_EQ(call("list_trashed_skills", Json::object()).value()["skills"], Json::array());
}

TEST_F(SkillTrash, LinksLeadingOutOfTheTrashAreRefusedAndTheOutsideIsUntouched) {
  const fs::path outside = home_.root() / "outside";
  write_file(outside / "keep.txt", "keep");
  fs::create_directories(trash());
  fs::create_directory_symlink(outside, trash() / "link");
  EXPECT_EQ(error_of(remove_trashed("link")), "refusing trashed Skill outside the allowed root.");
  // Emptying checks where the entry leads as well, so one such link makes the command fail instead
  // of being skipped.
  EXPECT_EQ(error_of(call("empty_skill_trash", Json::object())), "refusing trashed Skill outside the allowed root.");
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");

  // A record file that is a link is not followed when a Skill is trashed.
  fs::remove(trash() / "link");
  installed("linked-record", skill_md("linked-record"));
  // The link moves to the trash along with the folder and sits where the record goes. A write that
  // followed it would replace the text of keep.txt.
  fs::create_symlink(outside / "keep.txt", user_root() / "linked-record" / ".kiv-deleted.json");
  EXPECT_NE(error_of(call("delete_local_skill", {{"request", {{"skillId", "linked-record"}}}}))
                .find("failed to write Skill trash metadata"),
            std::string::npos);
  EXPECT_EQ(testing::read_file(outside / "keep.txt"), "keep");
}

}  // namespace
}  // namespace kiv
