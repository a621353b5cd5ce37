#include "files/memory_tool.hpp"

#include <gtest/gtest.h>

#include "files_fixture.hpp"

namespace kiv::testing {
namespace {

namespace fs = std::filesystem;

// Text and replaces together choose the action: text alone appends, both replace, and an empty
// text with replaces deletes. Only the files listed as expected are read back.
struct ToolCase {
  std::string label;
  std::map<std::string, std::string> files;  // below the account's memory folder
  std::string text;
  std::optional<std::string> replaces;
  std::string scope = "account";
  Json expected_reply;  // compared member by member: ok, and data or error
  std::map<std::string, std::string> expected_files;
};

// The reply for a real change. A noop reply has neither a warning nor evidence, so the table
// writes those out in full.
Json done(std::string_view action, std::string_view text, Json warning = nullptr) {
  return Json{
      {"ok", true},
      {"data",
       {{"action", action}, {"text", text}, {"scope", "account"}, {"projectName", nullptr}, {"warning", warning}}},
      {"evidence", {{"verified", true}}}};
}

Json refused(std::string_view code, std::string_view message) {
  return Json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

// One message serves a bad text and a bad replaces alike, so the reply does not tell which of them
// was at fault.
const char* const kBadInput =
    "Provide a single-line conclusion of at most 200 characters, or an existing entry to delete.";

class MemoryToolTest : public FilesTest {
 protected:
  fs::path memory() const { return account_dir("acct") / "memory"; }
};

TEST_F(MemoryToolTest, AppliesEachKindOfChange) {
  // 7989 letters and a line end make 7990. Appending 20 letters and their line end adds 21, which
  // gives 8011 and passes the limit of 8000.
  const std::string over_limit = repeat("y", 7989) + "\n";  // 7990 characters
  Json limit =
      refused("MEMORY_LIMIT_EXCEEDED", "Memory is full; consolidate or delete outdated entries before adding more.");
  // Adds the figures beside the code and message already in the error.
  limit["error"].update(
      {{"scope", "account"}, {"limit", 8000}, {"currentCharacters", 7990}, {"proposedCharacters", 8011}});
  Json not_found = refused("MEMORY_NOT_FOUND", "Memory not found; use an existing entry.");
  Json listed = Json::array();
  std::string thirty;
  for (int index = 0; index < 30; ++index) {
    thirty += "entry " + std::to_string(index) + "\n";
    // Thirty entries are stored but only the first twenty, in file order, belong in the reply.
    if (index < 20) listed.push_back("entry " + std::to_string(index));
  }
  not_found["error"]["entries"] = listed;

  // Matching ignores a leading bullet and surrounding blanks, looks into subfolders and skips
  // conflict copies. A replacement keeps the bullet and the line end but not the indent. The limit
  // of 200 counts characters: 200 of three bytes each pass, while 201 of two bytes each fail.
  // Going over the memory limit stops an append, but a delete is still carried out and only warns,
  // as when 8101 characters remain.
  const std::vector<ToolCase> cases = {
      {"append to a missing MEMORY.md",
       {},
       "  prefers 24 fps \n",
       {},
       "account",
       done("append", "prefers 24 fps"),
       {{"MEMORY.md", "prefers 24 fps\n"}}},
      {"append after a last line without line end",
       {{"MEMORY.md", "a"}},
       "b",
       {},
       "account",
       done("append", "b"),
       {{"MEMORY.md", "a\nb\n"}}},
      {"append beside a file in a subfolder",
       {{"notes/n.md", "n\n"}},
       "b",
       {},
       "account",
       done("append", "b"),
       {{"MEMORY.md", "b\n"}, {"notes/n.md", "n\n"}}},
      {"noop for a bulleted entry",
       {{"MEMORY.md", "  -  same \n"}},
       "same",
       {},
       "account",
       Json{{"ok", true},
            {"data", {{"action", "noop"}, {"text", "same"}, {"scope", "account"}, {"projectName", nullptr}}}},
       {{"MEMORY.md", "  -  same \n"}}},
      {"noop for an entry in a subfolder",
       {{"notes/n.md", "same"}},
       "same",
       {},
       "account",
       Json{{"ok", true},
            {"data", {{"action", "noop"}, {"text", "same"}, {"scope", "account"}, {"projectName", nullptr}}}},
       {{"notes/n.md", "same"}}},
      {"replace keeps the bullet and CR LF, drops the indent",
       {{"MEMORY.md", "a\r\n   - old\r\nb"}},
       "new",
       "old",
       "account",
       done("replace", "new"),
       {{"MEMORY.md", "a\r\n- new\r\nb"}}},
      {"replace a last line without line end",
       {{"MEMORY.md", "a\nold"}},
       "new",
       " old ",
       "account",
       done("replace", "new"),
       {{"MEMORY.md", "a\nnew"}}},
      {"delete removes the line and its end",
       {{"MEMORY.md", "a\n- old\nb\n"}},
       "",
       "old",
       "account",
       done("delete", "old"),
       {{"MEMORY.md", "a\nb\n"}}},
      {"replace through an encoded entity",
       {{"MEMORY.md", "a & b\n"}},
       "c",
       "a &amp; b",
       "account",
       done("replace", "c"),
       {{"MEMORY.md", "c\n"}}},
      {"ambiguous across files",
       {{"MEMORY.md", "old\n"}, {"x/y.md", "- old"}},
       "new",
       "old",
       "account",
       refused("MEMORY_AMBIGUOUS", "Multiple entries match; choose a unique entry."),
       {{"MEMORY.md", "old\n"}, {"x/y.md", "- old"}}},
      {"not found lists the first twenty entries",
       {{"MEMORY.md", thirty}},
       "",
       "missing",
       "account",
       not_found,
       {{"MEMORY.md", thirty}}},
      {"conflict copies are never matched",
       {{"conflicts/h/c.md", "old\n"}},
       "",
       "old",
       "account",
       [] {
         Json reply = refused("MEMORY_NOT_FOUND", "Memory not found; use an existing entry.");
         reply["error"]["entries"] = Json::array();
         return reply;
       }(),
       {{"conflicts/h/c.md", "old\n"}}},
      {"a tab inside the text", {}, "a\tb", {}, "account", refused("INVALID_MEMORY_INPUT", kBadInput), {}},
      {"U+2028 inside the text", {}, "a\u2028b", {}, "account", refused("INVALID_MEMORY_INPUT", kBadInput), {}},
      {"an empty text without replaces", {}, "  ", {}, "account", refused("INVALID_MEMORY_INPUT", kBadInput), {}},
      {"201 characters", {}, repeat("\u00e9", 201), {}, "account", refused("INVALID_MEMORY_INPUT", kBadInput), {}},
      {"a bad replaces before a bad scope",
       {},
       "ok",
       repeat("r", 201),
       "Account",
       refused("INVALID_MEMORY_INPUT", kBadInput),
       {}},
      {"a scope in the wrong case",
       {},
       "ok",
       {},
       "Account",
       refused("INVALID_MEMORY_INPUT", "Memory scope must be account or project."),
       {}},
      {"200 three-byte characters",
       {},
       repeat("\u8bb0", 200),
       {},
       "account",
       done("append", repeat("\u8bb0", 200)),
       {{"MEMORY.md", repeat("\u8bb0", 200) + "\n"}}},
      {"the 8000 character limit",
       {{"MEMORY.md", over_limit}},
       repeat("z", 20),
       {},
       "account",
       limit,
       {{"MEMORY.md", over_limit}}},
      {"a delete above the limit warns",
       {{"MEMORY.md", repeat("y", 8100) + "\nold\n"}},
       "",
       "old",
       "account",
       done("delete", "old", "Memory exceeds its context limit; consolidate or delete outdated entries."),
       {{"MEMORY.md", repeat("y", 8100) + "\n"}}},
  };
  for (const auto& test : cases) {
    // The cases share one account, so files and events of the previous case must be cleared first.
    fs::remove_all(memory());
    for (const auto& [name, content] : test.files) write_bytes(memory() / name, content);
    events_.clear();
    // No project source is needed here, since none of the cases uses project scope.
    const Json reply = remember_memory(state_, nullptr, {"acct", test.text, test.scope, test.replaces}, recorder());
    EXPECT_EQ(reply, test.expected_reply) << test.label;
    for (const auto& [name, content] : test.expected_files) {
      EXPECT_EQ(read_bytes(memory() / name), content) << test.label << ": " << name;
    }
    // Exactly one event is expected for a change, and none for a noop or a refusal.
    const bool changed = reply["ok"] == true && reply["data"]["action"] != "noop";
    EXPECT_EQ(events_, (changed ? std::vector<Json>{Json{{"accountId", "acct"}}} : std::vector<Json>{})) << test.label;
  }
}

TEST_F(MemoryToolTest, AnOutsideEditBetweenLoadAndWriteIsAConflict) {
  write_bytes(memory() / "MEMORY.md", "a\n");
  // Planning reads the files and decides on the edit without writing. The commit then compares the
  // file with what the plan was based on, so the line added in between makes it stop and survives.
  const auto plan = plan_memory_change(*state_, "acct", "b", "account", std::nullopt, std::nullopt);
  ASSERT_TRUE(plan.has_value());
  write_bytes(memory() / "MEMORY.md", "a\nedited elsewhere\n");
  const auto committed = commit_memory_change(*plan);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error(), "Memory changed; reload before saving");
  EXPECT_EQ(read_bytes(memory() / "MEMORY.md"), "a\nedited elsewhere\n");
  EXPECT_EQ(memory_change_failure_reply(committed.error()),
            refused("MEMORY_CONFLICT", "Memory changed while saving; reload and retry."));
}

TEST(MemoryToolReplies, FailureTextsMapToCodes) {
  EXPECT_EQ(memory_change_failure_reply("Memory readback mismatch"),
            refused("MEMORY_OUTCOME_UNKNOWN", "Memory write could not be verified; reload before retrying."));
  EXPECT_EQ(memory_change_failure_reply("Expected an absolute .aep or .aepx path without traversal"),
            refused("INVALID_PROJECT_PATH", "The current project path is invalid; reopen the project and retry."));
  // A text without a code of its own ends up as the general write failure.
  EXPECT_EQ(memory_change_failure_reply("Kiv files lock poisoned"),
            refused("MEMORY_WRITE_FAILED", "Memory write failed; reload before retrying."));
  // Entities are decoded once only: "&amp;lt;" becomes "&lt;" and not "<". An unknown one such as
  // "&nbsp;" stays as it is.
  EXPECT_EQ(unescape_memory_markup("&amp;lt; &quot;x&#39; &nbsp;"), "&lt; \"x' &nbsp;");
}

// Answers with a fixed result, so a test can present an open project, a closed one or a bad path
// without After Effects.
class FakeProject : public AeProjectSource {
 public:
  explicit FakeProject(std::expected<Json, std::string> info) : info_(std::move(info)) {}
  std::expected<Json, std::string> read_project_info() override { return info_; }
  std::optional<Json> project_value_for_tracking() override {
    // Tracking has no error to return, so a failed read is given as a null project path.
    return info_ ? *info_ : Json{{"projectPath", nullptr}};
  }

 private:
  std::expected<Json, std::string> info_;
};

TEST_F(MemoryToolTest, ProjectScopeWritesTheProjectNotesWithinFourThousandCharacters) {
  const fs::path project = home_.root() / "work" / "Spot.aep";
  FakeProject open_project(Json{{"projectName", "Spot"}, {"projectPath", project.string()}});
  // The account id would be refused as a folder name, but project scope does not use it as one. It
  // is only handed on in the change event.
  const Json reply = remember_memory(state_, &open_project, {"../any", "use 25 fps", "project", {}}, recorder());
  EXPECT_EQ(reply["data"], (Json{{"action", "append"},
                                 {"text", "use 25 fps"},
                                 {"scope", "project"},
                                 {"projectName", "Spot"},
                                 {"warning", nullptr}}));
  // The notes lie beside the project file, in a folder the tool creates itself; the test never
  // creates "work" or Spot.aep.
  EXPECT_EQ(read_bytes(project.parent_path() / ".kiv-files/KIV.md"), "use 25 fps\n");
  EXPECT_EQ(state_->current_project_path, project.string());
  EXPECT_EQ(events_, (std::vector<Json>{Json{{"accountId", "../any"}}}));

  // 3995 letters and a line end make 3996; ten digits and a line end bring that to 4007, above the
  // project limit of 4000.
  write_bytes(project.parent_path() / ".kiv-files/KIV.md", repeat("p", 3995) + "\n");
  const Json full = remember_memory(state_, &open_project, {"acct", "0123456789", "project", {}}, recorder());
  EXPECT_EQ(full["error"]["code"], "MEMORY_LIMIT_EXCEEDED");
  EXPECT_EQ(full["error"]["limit"], 4000);

  FakeProject closed(std::unexpected(std::string("No active AE project")));
  EXPECT_EQ(remember_memory(state_, &closed, {"acct", "x", "project", {}}, recorder()),
            refused("NO_ACTIVE_PROJECT", "Connect After Effects and open a project before saving project memory."));
  // A relative path is refused with its own code, distinct from having no project at all.
  FakeProject bad_path(Json{{"projectName", "X"}, {"projectPath", "relative.aep"}});
  EXPECT_EQ(remember_memory(state_, &bad_path, {"acct", "x", "project", {}}, recorder())["error"]["code"],
            "INVALID_PROJECT_PATH");
}

TEST_F(MemoryToolTest, RememberAccountMemoryAppendsUnlessABareLineIsPresent) {
  // Unlike the tool above, this call does not look past a bullet, so "- bulleted" does not count
  // as the same entry. The last line has no line end, so one is added before the new entry.
  write_bytes(memory() / "MEMORY.md", "- bulleted");
  EXPECT_EQ(remember_account_memory(state_, "acct", "bulleted", recorder()), Json(true));
  EXPECT_EQ(read_bytes(memory() / "MEMORY.md"), "- bulleted\nbulleted\n");
  // Blanks and the CR are trimmed on both sides before comparing, and subfolders are searched, so
  // nothing is added.
  write_bytes(memory() / "deep/n.md", "  bare  \r\n");
  EXPECT_EQ(remember_account_memory(state_, "acct", " bare", recorder()), Json(false));
  // Only the append announced a change.
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(remember_account_memory(state_, "acct", "", recorder()).error(),
            "Expected one memory conclusion of at most 200 characters");
}

}  // namespace
}  // namespace kiv::testing
