/*
 * Calls the store's commands by name with JSON arguments, through the same registry entries that
 * the application registers. The fixture fills a registry and builds an application handle on a
 * temporary home folder, so a command's files land under that folder. The tests follow data from
 * the argument object through the command body to the JSON answer, and check argument errors,
 * backups, the older file-based workspace commands and the export dialog.
 */
#include <gtest/gtest.h>

#include "store/commands.hpp"
#include "store/conversation_export.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class StoreCommandsTest : public ::testing::Test {
 protected:
  StoreCommandsTest() { register_store_commands(registry_); }

  // Fetches the body from the registry and runs it directly, with no dispatcher in between.
  // std::get throws if the entry holds another kind of body than SyncBody, so a command that
  // changes kind makes its tests fail here.
  CommandResult call(std::string_view name, const Json& args = Json::object()) {
    const CommandBody* body = registry_.find(name);
    EXPECT_NE(body, nullptr) << name;
    EXPECT_EQ(body->kind, BodyKind::blocking);
    return std::get<SyncBody>(body->body)(app_, args);
  }
  std::filesystem::path workspace() const { return home_.root() / "home/.local/share/app.velmor.kiv/workspace"; }

  // Must stay declared before app_: members are initialised in declaration order, and app_ reads
  // home_.root(). Destruction runs the other way round, so the home outlives the handle.
  ScopedTempHome home_;
  CommandRegistry registry_;
  AppHandle app_{home_.root(), nullptr, 1};
};

TEST_F(StoreCommandsTest, RegistersTheSixteenCommandsAsBlockingBodies) {
  std::vector<std::string> names;
  for (const auto& [name, body] : registry_.bodies()) {
    names.push_back(name);
    EXPECT_EQ(body.kind, BodyKind::blocking) << name;
  }
  // The comparison covers order as well as content, and the names are listed alphabetically. A new
  // command has to be added at its alphabetical place, or this test fails.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "archive_conversation", "backup_conversation_store", "export_conversation_session",
                       "import_local_workspace_snapshot", "initialize_conversation_store",
                       "list_archived_conversation_recoveries", "list_conversation_backups", "list_conversations",
                       "load_conversation", "load_conversation_workspace_state", "load_workspace_session",
                       "load_workspace_snapshot", "restore_conversation_backup", "save_conversation",
                       "save_conversation_workspace_state", "save_workspace_snapshot"}));
}

TEST_F(StoreCommandsTest, ConversationRoundTripThroughTheCommands) {
  const Json save_args = Json::parse(
      R"({"id":"c","account":{"kivUserId":"u"},"revision":0,"meta":{"id":"c"},"keep":0,"events":[1,{"b":2}]})");
  // The caller passes the revision it last saw, 0 for a conversation not stored yet, and gets the
  // new one back. The archive call below passes 1 and gets 2.
  EXPECT_EQ(call("save_conversation", save_args), Json(1));
  EXPECT_EQ(call("load_conversation", Json::parse(R"({"id":"c","account":{"kivUserId":"u"}})")),
            Json::parse(R"({"events":[1,{"b":2}],"meta":{"id":"c"},"revision":1})"));
  // The conversation belongs to account u, so the signed-out account must not see it.
  EXPECT_EQ(call("list_conversations", Json::parse(R"({"account":null})")), Json::array());
  EXPECT_EQ(call("archive_conversation", Json::parse(R"({"id":"c","account":{"kivUserId":"u"},"revision":1})")),
            Json(2));
  // The workspace state counts its own revisions: it starts from 0 here although the conversation
  // is already at 2.
  EXPECT_EQ(call("save_conversation_workspace_state", Json::parse(R"({"account":null,"state":{"a":1},"revision":0})")),
            Json(1));
  EXPECT_EQ(call("load_conversation_workspace_state", Json::parse(R"({"account":null})")),
            Json::parse(R"({"recoveries":[],"revision":1,"state":{"a":1}})"));
  EXPECT_EQ(call("list_archived_conversation_recoveries", Json::parse(R"({"account":null})")), Json::array());
  EXPECT_TRUE(std::filesystem::exists(workspace() / "conversations.sqlite"));
}

TEST_F(StoreCommandsTest, ArgumentErrorsComeBeforeTheBody) {
  // The index must be a whole number that is not negative. A missing index is reported with the
  // same opening words as one of the wrong type.
  for (const auto& args : {Json::parse(R"({"index":-1})"), Json::parse(R"({"index":1.5})"), Json::object()}) {
    auto answer = call("restore_conversation_backup", args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().get<std::string>().starts_with(
        "invalid args `index` for command `restore_conversation_backup`"))
        << answer.error();
  }
  // Both keep and events are absent, and the error names keep.
  auto missing = call("save_conversation", Json::parse(R"({"id":"c","account":null,"revision":0,"meta":{}})"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<std::string>().starts_with("invalid args `keep` for command `save_conversation`"));
  auto no_snapshot = call("save_workspace_snapshot", Json::parse(R"({"request":{}})"));
  ASSERT_FALSE(no_snapshot);
  EXPECT_NE(no_snapshot.error().get<std::string>().find("missing field `snapshot`"), std::string::npos);
  // Here the arguments decode, since snapshot is present, and the refusal concerns the value
  // itself. The message therefore has no invalid args prefix.
  EXPECT_EQ(call("save_workspace_snapshot", Json::parse(R"({"request":{"snapshot":3}})")).error(),
            "workspace sessions must be an array");
  // None of the failed calls above may have created the workspace folder.
  EXPECT_FALSE(std::filesystem::exists(workspace()));
}

TEST_F(StoreCommandsTest, InitialisationAndImportEndWithABackup) {
  // Initialising leaves a backup behind even when there are no legacy files to move, so the list
  // below already has index 0.
  EXPECT_EQ(call("initialize_conversation_store", Json::parse(R"({"account":null})")), Json(nullptr));
  auto listed = call("list_conversation_backups");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["index"], 0);

  const Json snapshot = Json::parse(R"({"account":null,"sessions":[{"id":"s","title":"","events":[1]}]})");
  EXPECT_EQ(call("import_local_workspace_snapshot", {{"account", nullptr}, {"snapshot", snapshot}}), Json(true));
  EXPECT_EQ(call("list_conversation_backups")->size(), 2u);
  // The second import is a no-op and must not add a backup, so the count stays at 2.
  EXPECT_EQ(call("import_local_workspace_snapshot", {{"account", nullptr}, {"snapshot", snapshot}}), Json(false));
  EXPECT_EQ(call("list_conversation_backups")->size(), 2u);

  // Of the two backups, index 1 is the one made before the import: the list counts from the
  // newest. Restoring it makes the imported conversation s disappear, which the empty list below
  // confirms.
  auto restored = call("restore_conversation_backup", Json::parse(R"({"index":1})"));
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(std::filesystem::path(restored->get<std::string>()).parent_path(), workspace());
  EXPECT_EQ(call("list_conversations", Json::parse(R"({"account":null})")), Json::array());
  EXPECT_EQ(call("backup_conversation_store"), Json(nullptr));
}

TEST_F(StoreCommandsTest, LegacyWorkspaceCommands) {
  // With nothing saved yet the answer still names the index file, with a null snapshot beside it.
  EXPECT_EQ(call("load_workspace_snapshot"),
            (Json{{"path", (workspace() / "workspace-index.json").string()}, {"snapshot", nullptr}}));
  const Json snapshot =
      Json::parse(R"({"account":null,"sessions":[{"id":"a","title":"A","events":[1]},{"id":"b","title":"B","events":[]}]})");
  // The extra member other in the request is ignored, not refused.
  auto saved = call("save_workspace_snapshot", {{"request", {{"snapshot", snapshot}, {"other", 1}}}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["ok"], true);
  EXPECT_EQ(call("load_workspace_session", Json::parse(R"({"id":"a","account":null})")),
            Json::parse(R"({"events":[1],"id":"a","title":"A"})"));
  auto loaded = call("load_workspace_snapshot");
  ASSERT_TRUE(loaded);
  // The saved snapshot named no active session, so loading fills in the first one, a.
  EXPECT_EQ((*loaded)["snapshot"]["activeSessionId"], "a");
}

// Stands in for the save dialog of the shell: it ignores the request and answers at once with the
// path given at construction.
class FixedDialog : public SaveFileDialog {
 public:
  explicit FixedDialog(std::string path) : path_(std::move(path)) {}
  std::optional<Answer> ask(const SaveDialogRequest&) override { return Answer{path_}; }

 private:
  std::string path_;
};

TEST_F(StoreCommandsTest, ExportUsesTheShellDialogAndCreatesTheExportsFolder) {
  const auto chosen = home_.root() / "chosen";
  // The explicit template argument hands the object over as a SaveFileDialog and not as a
  // FixedDialog, the type the test happens to use.
  app_.manage<SaveFileDialog>(std::make_shared<FixedDialog>(chosen.string()));
  auto answer = call("export_conversation_session", Json::parse(R"({"request":{"content":"x","title":"T"}})"));
  ASSERT_TRUE(answer) << answer.error();
  // The chosen path has no extension, so the export appends .md, and both the answer and the
  // written file use the longer path.
  EXPECT_EQ(*answer, (Json{{"ok", true}, {"path", chosen.string() + ".md"}}));
  EXPECT_EQ(read_file(chosen.string() + ".md"), "x");
  // The exports folder is created although the chosen file lies outside it.
  EXPECT_TRUE(std::filesystem::is_directory(home_.root() / "home/.local/share/app.velmor.kiv/exports"));
  auto bad = call("export_conversation_session", Json::parse(R"({"request":{"title":"T"}})"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().get<std::string>().starts_with("invalid args `request` for command"));
}

}  // namespace
}  // namespace kiv::testing
