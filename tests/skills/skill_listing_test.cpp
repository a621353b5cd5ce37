// The Skill listing: sources, versions and the merge, the state file's lenient reads,
// the page records with their embedded images, and the folder lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "platform/fs_fixture.hpp"
#include "skill_fixture.hpp"
#include "skills/skill_listing.hpp"
#include "support/pipe_writer.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Runs the command through the shell and returns what it prints. The image test uses it to get
// base64 text from the system tool, a reference independent of the encoder under test. The
// unique_ptr closes the pipe with pclose when the function returns.
std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  // Each chunk is appended with the length fread reports, so zero bytes survive and the buffer
  // needs no terminator. A read of 0 ends the loop.
  char buffer[4096];
  while (const auto read = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, read);
  return output;
}

// Builds a SKILL.md with the version in the front matter and the kiv text in its own fenced block.
// An empty argument leaves its line or block out altogether, so the reader meets a missing value
// and not a blank one.
std::string skill_text(const std::string& name, const std::string& version = "", const std::string& kiv = "") {
  std::string text = "---\nname: " + name + "\n";
  if (!version.empty()) text += "version: " + version + "\n";
  text += "---\n# " + name + "\n";
  // The closing fence is appended directly, so a caller ends its kiv text with a newline to keep
  // the fence on a line of its own.
  if (!kiv.empty()) text += "```kiv\n" + kiv + "```\n";
  return text;
}

using SkillListing = testing::KivSkills;

// Each case puts a shipped and a user copy under one name, and the listing must return one record
// for it. The source column tells which copy won.
TEST_F(SkillListing, MergeKeepsOneSkillPerIdBySourceVersionAndState) {
  struct Case {
    std::string name;
    std::string shipped_version, user_version, shipped_kiv, user_kiv;
    Json state_entry;  // null: none
    std::string source;
    Json version;
  };
  // Versions compare as number lists: {1,10,0} beats {1,9,9} although the text sorts the other
  // way, and {1,2,0} beats its own prefix {1,2}. "beta" has no digits and counts like a missing
  // version, so the tie goes to the user copy. In manifest-version the kiv block's 3 against 2
  // decides, yet the reported version stays null. A state version is trimmed and turns the source
  // to zindle; a blank one changes nothing.
  const std::vector<Case> cases = {
      {"tie-user-wins", "", "", "", "", nullptr, "local", nullptr},
      {"shipped-higher", "2.0", "1.5", "", "", nullptr, "bundled", "2.0"},
      {"numeric-order", "1.9.9", "1.10.0", "", "", nullptr, "local", "1.10.0"},
      {"longer-key-wins", "1.2.0", "1.2", "", "", nullptr, "bundled", "1.2.0"},
      {"letters-tie-none", "beta", "", "", "", nullptr, "local", nullptr},
      {"manifest-version", "", "", "version: 3\n", "version: 2\n", nullptr, "bundled", nullptr},
      {"state-version-zindle", "2.0", "1.0", "", "", Json{{"enabled", false}, {"version", " 2.0 "}}, "zindle", "2.0"},
      {"blank-state-version", "", "", "", "", Json{{"enabled", "false"}, {"version", "  "}}, "local", nullptr},
  };
  Json state = Json::object();
  // The layout copies the shipped Skills once, when the user folder is first resolved.
  for (const auto& c : cases) shipped(c.name, skill_text(c.name, c.shipped_version, c.shipped_kiv));
  for (const auto& c : cases) {
    installed(c.name, skill_text(c.name, c.user_version, c.user_kiv));
    // A null entry means that the state file has no key for this Skill, which is different from a
    // key whose value is null.
    if (!c.state_entry.is_null()) state[c.name] = c.state_entry;
  }
  // None of these may show up: two dot-named folders, and no-manifest, which has no SKILL.md
  // directly inside it. The comparison of names below would reveal an extra one.
  installed(".Trash", skill_text("hidden-trash"));
  installed(".dot-skill", skill_text("hidden-dot"));
  installed("no-manifest/readme.md", "");
  // An ofstream does not create missing folders and fails silently, so the parent has to exist
  // first. The temporary stream on the next line closes at the end of its statement, which puts
  // the text on disk before the listing reads it.
  fs::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << state.dump();

  const Json listed = call("list_local_skills", Json::object()).value();
  EXPECT_EQ(listed["skillRoot"], user_root().string());
  std::vector<std::string> names;
  for (const auto& record : listed["skills"]) names.push_back(record["name"]);
  std::vector<std::string> expected_names;
  for (const auto& c : cases) expected_names.push_back(c.name);
  // Only the expected names are sorted, so the comparison also fixes the order of the listing:
  // sorted by name.
  std::ranges::sort(expected_names);
  EXPECT_EQ(names, expected_names);
  for (const auto& c : cases) {
    const auto record = std::ranges::find_if(listed["skills"], [&](const Json& r) { return r["name"] == c.name; });
    EXPECT_EQ((*record)["source"], c.source) << c.name;
    EXPECT_EQ((*record)["version"], c.version) << c.name;
    // Only a boolean false disables; the text "false" reads as enabled.
    EXPECT_EQ((*record)["enabled"], c.name != "state-version-zindle") << c.name;
  }
  const auto enabled = list_enabled_skills(app_).value();
  // One of the eight cases is disabled by its state entry, so seven remain.
  EXPECT_EQ(enabled.size(), cases.size() - 1);
}

TEST_F(SkillListing, StateOfAnyShapeListsEveryoneEnabledAndAnUnreadableManifestFailsAll) {
  installed("alpha", skill_text("alpha"));
  fs::create_directories(state_file().parent_path());
  // An array, text that is no JSON and a bare number are read as if there were no state: the Skill
  // stays listed, enabled and local.
  for (const std::string state : {"[1,2]", "not json", "42"}) {
    std::ofstream(state_file()) << state;
    const Json listed = call("list_local_skills", Json::object()).value();
    ASSERT_EQ(listed["skills"].size(), 1u) << state;
    EXPECT_EQ(listed["skills"][0]["enabled"], true) << state;
    EXPECT_EQ(listed["skills"][0]["source"], "local") << state;
  }
  // A directory in the manifest's place exists but can't be read as a file. This one Skill fails
  // the whole listing, although alpha is still readable.
  fs::create_directories(user_root() / "broken" / "SKILL.md");
  const auto failed = call("list_local_skills", Json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().get<std::string>().starts_with("failed to read local Skill " +
                                                            (user_root() / "broken" / "SKILL.md").string() + ": "))
      << failed.error();
}

TEST_F(SkillListing, AManifestThatIsAPipeADeviceALinkOrTooLargeIsRefusedWithoutReadingIt) {
  installed("alpha", skill_text("alpha"));
  testing::TempTree outside;
  outside.file("SKILL.md", skill_text("outside"));
  struct Case {
    const char* name;
    std::function<void(const fs::path& manifest)> make;
    std::string error;
  };
  // /dev/zero has no end, so reading it through would not return. The linked manifest is a valid
  // regular file, so being a link is what refuses it. In huge the filler alone is 1,048,576 bytes,
  // exactly 1 MiB, and the front matter before it pushes the file over the limit.
  const std::vector<Case> cases = {
      {"pipe", {}, "not a regular file"},
      {"zero", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); }, "not a regular file"},
      {"linked", [&](const fs::path& m) { fs::create_symlink(outside / "SKILL.md", m); }, "not a regular file"},
      {"huge", [](const fs::path& m) { std::ofstream(m) << skill_text("huge") << std::string(1024 * 1024, 'x'); },
       "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path manifest = user_root() / c.name / "SKILL.md";
    fs::create_directories(manifest.parent_path());
    // Declared outside the branch so that the writer lives through the listing call. Only the pipe
    // case, the one with an empty make, fills it.
    std::optional<testing::PipeWriter> writer;
    if (c.make) c.make(manifest);
    else ASSERT_TRUE(writer.emplace(manifest, skill_text("piped")).made());
    const auto failed = call("list_local_skills", Json::object());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "failed to read local Skill " + manifest.string() + ": " + c.error);
    writer.reset();
    // One refused manifest fails the entire listing, so a folder left behind could answer for the
    // next case. After the loop only alpha remains, and the listing succeeds again.
    fs::remove_all(manifest.parent_path());
  }
  EXPECT_EQ(call("list_local_skills", Json::object()).value()["skills"].size(), 1u);
}

TEST_F(SkillListing, RecordsEmbedCachedCoversExamplesAndNullsForMissingValues) {
  // The first example names a file that is not created. It is dropped without a placeholder, which
  // is why one example is expected from two lines.
  const fs::path folder = installed("pictures", skill_text("pictures", "", "cover: art/cover.png\npreview:\n  examples:\n"
                                                                          "    - missing.png\n    - anim.GIF\n"));
  // The eight signature bytes and 300 filler bytes make 308, which is 412 base64 characters: long
  // enough to span more than one line where an encoder wraps its output.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');
  write_file(folder / "art" / "cover.png", png);
  write_file(folder / "anim.GIF", "GIF89a-bytes");
  installed("plain", skill_text("plain"));

  // Lists afresh on each call, so changes to the files between calls are seen. It returns a copy
  // because the listing is local, and the name has to be present, since the search result is
  // dereferenced unchecked.
  auto record_of = [&](const std::string& name) {
    const Json listed = call("list_local_skills", Json::object()).value();
    return *std::ranges::find_if(listed["skills"], [&](const Json& r) { return r["name"] == name; });
  };
  // The -w0 option turns off line wrapping; a line break in the output would not match the data
  // URL.
  const auto base64_of = [](const fs::path& file) { return command_output("base64 -w0 '" + file.string() + "'"); };

  Json record = record_of("pictures");
  EXPECT_EQ(record["preview"], "art/cover.png");
  EXPECT_EQ(record["previewCover"], "data:image/png;base64," + base64_of(folder / "art" / "cover.png"));
  ASSERT_EQ(record["previewExamples"].size(), 1u);
  EXPECT_EQ(record["previewExamples"][0],
            (Json{{"path", "anim.GIF"},
                  {"dataUrl", "data:image/gif;base64," + base64_of(folder / "anim.GIF")},
                  {"mimeType", "image/gif"},
                  {"animated", true}}));

  // A cached cover wins over the named one, png over webp; a linked cached cover is passed over.
  write_file(folder / ".kiv-zindle-cover.webp", "RIFF0000WEBP");
  // Both cached covers exist now, and png would go first. The link leads to a valid PNG, so the
  // webp result shows that the link itself rules it out.
  fs::create_symlink(folder / "art" / "cover.png", folder / ".kiv-zindle-cover.png");
  EXPECT_EQ(record_of("pictures")["previewCover"],
            "data:image/webp;base64," + base64_of(folder / ".kiv-zindle-cover.webp"));
  // The link has to go first: writing through it would change art/cover.png and leave the cached
  // cover a link.
  fs::remove(folder / ".kiv-zindle-cover.png");
  write_file(folder / ".kiv-zindle-cover.png", png);
  // The prefix "data:image/png;base64," is 22 characters long and is enough to tell the png from
  // the webp cover.
  EXPECT_EQ(record_of("pictures")["previewCover"].get<std::string>().substr(0, 22), "data:image/png;base64,");

  record = record_of("plain");
  for (const char* key : {"preview", "previewCover", "activationSummary", "executionType", "manifestVersion", "version"}) {
    // at() throws for an absent key, so this checks that the key is present with a null value;
    // operator[] would insert the null itself.
    EXPECT_TRUE(record.at(key).is_null()) << key;
  }
  EXPECT_EQ(record["previewExamples"], Json::array());
  EXPECT_EQ(record["path"], (user_root() / "plain" / "SKILL.md").string());
}

TEST_F(SkillListing, FindSkillFolderStaysInsideItsRoot) {
  shipped("builtin-one", skill_text("builtin-one"));
  installed("mine", skill_text("mine"));
  testing::TempTree outside;
  // The escaped Skill is complete and valid, so only its location behind the link can be the
  // reason for the refusal.
  write_skill(outside / "escaped", skill_text("escaped"));
  fs::create_directories(user_root());
  fs::create_symlink(outside / "escaped", user_root() / "escaped");

  // The folder comes back with links resolved, so the expected path has to be canonical as well.
  EXPECT_EQ(find_skill_folder(app_, "mine").value(), fs::canonical(user_root() / "mine"));
  const auto builtin = find_skill_folder(app_, "builtin-one").value();
  EXPECT_EQ(builtin.filename(), "builtin-one");
  EXPECT_NE(builtin.string().find("builtin"), std::string::npos);
  EXPECT_EQ(find_skill_folder(app_, "escaped"), std::unexpected(std::string("refusing Skill folder outside the allowed root.")));
  EXPECT_EQ(find_skill_folder(app_, "nobody"), std::unexpected(std::string("Skill nobody was not found.")));
}

TEST(SkillVersionKey, NumbersRunsOfDigits) {
  EXPECT_EQ(skill_version_key("1.10.0"), (std::vector<std::uint64_t>{1, 10, 0}));
  EXPECT_EQ(skill_version_key(" v2 "), (std::vector<std::uint64_t>{2}));
  // The first run of digits exceeds the largest 64-bit value, 18446744073709551615. It is dropped
  // rather than clamped, and only the 3 remains.
  EXPECT_EQ(skill_version_key("99999999999999999999.3"), (std::vector<std::uint64_t>{3}));
  // Text without digits gives no key at all, not an empty one, the same as a missing version.
  EXPECT_EQ(skill_version_key("beta"), std::nullopt);
  EXPECT_EQ(skill_version_key(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kiv
