/*
 * Runs import_workspace_snapshot against a store in a test folder and reads the rows back with the
 * sqlite3 command line tool, not with the store's own code. The import answers true when it stored
 * the snapshot, false when it had nothing to do, and an error text when it refused. The tests
 * cover those three answers, the order in which the conditions are tested, and the rollback of an
 * import that fails halfway.
 */
#include <gtest/gtest.h>

#include "store/snapshot_import.hpp"
#include "store/workspace_state.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class SnapshotImportTest : public StoreTest {
 protected:
  std::expected<bool, std::string> import(const Json& account, const Json& snapshot) {
    return import_workspace_snapshot(store_, database(), snapshot_path(), account, snapshot);
  }
  // The two ids differ only by a leading space and must stay two conversations. The members b and
  // a are given out of order, and the active session s2 is not in the list, so the expected rows
  // show what is kept as given and what is normalised.
  static Json snapshot_for(const Json& account) {
    return {{"version", 1},
            {"account", account},
            {"activeSessionId", "s2"},
            {"sessions",
             {{{"id", "s1"}, {"title", "One"}, {"events", {{{"b", 1}, {"a", 2}}, "x"}}},
              {{"id", " s1"}, {"title", ""}, {"events", Json::array()}, {"extra", true}}}}};
  }
};

TEST_F(SnapshotImportTest, ImportsOnceIntoAnAccountWithoutRows) {
  const Json account = {{"kivUserId", "u"}, {"email", "e"}};
  // The id is passed with spaces around it, yet it matches the snapshot's plain u, and the rows
  // are keyed by the trimmed form.
  auto imported = import(signed_in(" u "), snapshot_for(account));
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(*imported);
  // The brackets make a leading space visible. A space sorts before the letter s, so [ s1] comes
  // first.
  EXPECT_EQ(sqlite3_cli(database(), "SELECT account, state, revision FROM workspace_state;"
                                    "SELECT '[' || id || ']', revision, archived, meta FROM conversations ORDER BY id;"
                                    "SELECT '[' || id || ']', seq, event FROM conversation_events ORDER BY id, seq;"),
            "u|{\"account\":{\"email\":\"e\",\"kivUserId\":\"u\"},\"activeSessionId\":\"s2\",\"version\":1}|1\n"
            "[ s1]|1|0|{\"extra\":true,\"id\":\" s1\",\"title\":\"\"}\n"
            "[s1]|1|0|{\"id\":\"s1\",\"title\":\"One\"}\n"
            "[s1]|0|{\"a\":2,\"b\":1}\n[s1]|1|\"x\"\n");
  const auto before = sqlite3_cli(database(), ".dump");
  // An expected that holds an error never equals a plain value, so this comparison also demands
  // success.
  EXPECT_EQ(import(signed_in("u"), snapshot_for(account)), false);
  EXPECT_EQ(sqlite3_cli(database(), ".dump"), before);
}

TEST_F(SnapshotImportTest, RefusalsAndNoOps) {
  struct Case {
    std::string_view name;
    Json account;
    Json snapshot;
    std::variant<bool, std::string> answer;
  };
  // Each snapshot below starts valid and gets one change, which ties the error text to that
  // change.
  Json duplicate = snapshot_for(nullptr);
  duplicate["sessions"][1]["id"] = "s1";
  Json no_events = snapshot_for(nullptr);
  no_events["sessions"][0].erase("events");
  Json numeric_title = snapshot_for(nullptr);
  numeric_title["sessions"][0]["title"] = 1;
  Json empty_id = snapshot_for(nullptr);
  empty_id["sessions"][0]["id"] = "";
  Json no_account = snapshot_for(nullptr);
  no_account.erase("account");
  const Case cases[] = {
      {"other account", signed_in("u"), snapshot_for(signed_in("v")), "workspace account changed"},
      {"snapshot without account for a user", signed_in("u"), no_account, "workspace account changed"},
      {"no sessions", nullptr, Json{{"account", nullptr}, {"sessions", Json::array()}}, "invalid workspace sessions"},
      {"not an object", nullptr, Json::array(), "invalid workspace sessions"},
      {"empty id", nullptr, empty_id, "invalid workspace session id"},
      {"duplicate id", nullptr, duplicate, "invalid workspace session"},
      {"no events", nullptr, no_events, "invalid workspace session"},
      {"numeric title", nullptr, numeric_title, "invalid workspace session"},
      {"invalid account", Json("u"), snapshot_for(nullptr), "invalid workspace account"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = import(c.account, c.snapshot);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::get<std::string>(c.answer));
    // A refusal must come before the database file is created.
    EXPECT_FALSE(std::filesystem::exists(database()));
  }

  // Any file workspace, or any row of the account, makes the import a no-op.
  for (const auto name : {"workspace-snapshot.json", "workspace-index.json"}) {
    // Both the account and the snapshot are bad here, so the answer false shows that the files are
    // looked for before either is checked.
    write_file(sibling(name), "not even json");
    EXPECT_EQ(import(Json("bad"), duplicate), false) << name;
    std::filesystem::remove(sibling(name));
  }
  ASSERT_EQ(write_workspace_state(store_, database(), kSignedOut, 1, 0), 1);
  EXPECT_EQ(import(nullptr, no_account), false);
  // The account already has a row, which alone would give false. The error shows that the sessions
  // are validated before the rows are looked up.
  EXPECT_EQ(import(nullptr, duplicate).error(), "invalid workspace session") << "session tests come first";
  EXPECT_EQ(sqlite3_cli(database(), "SELECT COUNT(*) FROM conversations;"), "0\n");
}

TEST_F(SnapshotImportTest, FailedEventInsertImportsNothing) {
  // This row creates the tables that the trigger needs. It belongs to another account, so it does
  // not turn the import into a no-op.
  ASSERT_EQ(write_workspace_state(store_, database(), signed_in("other"), 1, 0), 1);
  // Event text is stored as JSON, so the string x is matched with its quotes. It is the second
  // event of s1, and ABORT undoes only its own statement, so the rows written earlier vanish only
  // if the import rolls back its transaction.
  sqlite3_cli(database(), "CREATE TRIGGER refuse BEFORE INSERT ON conversation_events WHEN NEW.event='\"x\"' "
                          "BEGIN SELECT RAISE(ABORT, 'refused event'); END;");
  EXPECT_EQ(import(nullptr, snapshot_for(nullptr)).error(), "refused event");
  EXPECT_EQ(sqlite3_cli(database(), "SELECT COUNT(*) FROM conversations; SELECT COUNT(*) FROM workspace_state;"),
            "0\n1\n");
  sqlite3_cli(database(), "DROP TRIGGER refuse;");
  EXPECT_EQ(import(nullptr, snapshot_for(nullptr)), true);
}

}  // namespace
}  // namespace kiv::testing
