/*
 * Tests how initialize_account_store moves the legacy workspace files into the SQLite store and
 * merges them again on later calls. Each merge compares three things: the legacy content now, the
 * baseline kept from the previous import, and what the store holds. An unchanged legacy side
 * leaves the store alone, a changed one replaces data the user has not touched, and a conflict
 * keeps the user's data and sets the legacy version aside. Tests write legacy files, call
 * initialise, and read the tables with the sqlite3 tool. A repeated call must change no row, and a
 * failed call must leave no trace.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "store/conversation_records.hpp"
#include "store/legacy_workspace_files.hpp"
#include "store/store_initialisation.hpp"
#include "store/workspace_state.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class StoreInitialisationTest : public StoreTest {
 protected:
  // Goes through the store's own writer, so the files have the form that initialise meets in use.
  // The formatVersion member in the expected states is not supplied by the tests.
  void write_legacy(const Json& workspace) {
    auto written = save_workspace_snapshot_locked(store_, snapshot_path(), workspace);
    ASSERT_TRUE(written) << written.error();
  }
  void write_legacy_sessions(const Json& sessions, const Json& extra = Json::object()) {
    Json workspace = {{"account", nullptr}, {"sessions", sessions}};
    // Members of extra win over the defaults, so a test can replace the account or the sessions as
    // well as add members.
    workspace.update(extra);
    write_legacy(workspace);
  }
  std::expected<void, std::string> initialise(const Json& account = kSignedOut) {
    return initialize_account_store(store_, database(), snapshot_path(), account);
  }
  // The full text of schema and rows. Comparing two dumps catches a change in any table, including
  // the baselines that the other helpers do not show.
  std::string dump() { return sqlite3_cli(database(), ".dump"); }
  // SQLite compares these ids byte by byte, which fixes the order of the expected lines: capitals
  // come before small letters, and legacy-recovery- comes before loc because e sorts before o.
  std::string conversations() {
    return sqlite3_cli(database(), "SELECT id, revision, archived, meta FROM conversations ORDER BY id;");
  }
  std::string table(std::string_view sql) { return sqlite3_cli(database(), sql); }
};

// The id of a recovery copy, worked out here from its definition.
std::string recovery_id(std::string_view key, std::string_view id, const Json& session) {
  // The zero bytes keep the parts apart: without them key ab with id c would hash like key a with
  // id bc. They are appended as characters because a "\0" literal would add nothing. The whole
  // session is hashed, so the same legacy content always gives the same id, and a repeated import
  // finds its copy instead of adding another.
  std::string text(key);
  text += '\0';
  text += id;
  text += '\0';
  text += session.dump();
  return "legacy-recovery-" + independent_sha256_hex(text);
}

Json session(std::string_view id, Json events, Json extra = Json::object()) {
  Json s = {{"id", std::string(id)}, {"title", "T"}, {"events", std::move(events)}};
  // Comes last so that extra can override the title as well as add members.
  s.update(extra);
  return s;
}

// The text expected in the meta column: the session without its events, which have a table of
// their own. The parameter is a copy, so the caller's session keeps its events.
std::string meta_of(Json value) {
  value.erase("events");
  return value.dump();
}

TEST_F(StoreInitialisationTest, NothingToMoveWithoutLegacyFilesOrForAnotherAccount) {
  ASSERT_TRUE(initialise());
  EXPECT_FALSE(std::filesystem::exists(database()));

  write_legacy_sessions(Json::array({session("a", {1})}));
  // The files belong to the signed-out account, so for u there is nothing to move. That is a
  // success, and the database is not even created.
  ASSERT_TRUE(initialise(signed_in("u")));
  EXPECT_FALSE(std::filesystem::exists(database()));

  // An account object without kivUserId identifies nobody. It is an error for every caller, not
  // just another account to skip.
  write_legacy({{"account", {{"email", "x"}}}, {"sessions", {session("a", {1})}}});
  EXPECT_EQ(initialise(signed_in("u")).error(), "invalid workspace account");
  EXPECT_EQ(initialise().error(), "invalid workspace account");
}

TEST_F(StoreInitialisationTest, FirstCallMovesEverythingAndASecondChangesNoRow) {
  const Json a = session("a", {{{"k", 1}}, 2}, {{"updatedAt", "2024-01-01"}});
  const Json b = session("b", Json::array());
  write_legacy_sessions({a, b}, {{"activeSessionId", "b"}, {"theme", "dark"}});
  ASSERT_TRUE(initialise());
  // The legacy workspace without its sessions. The first import writes the same text as state and
  // as baseline, which marks the state as untouched by the user.
  const std::string state = R"({"account":null,"activeSessionId":"b","formatVersion":2,"theme":"dark"})";
  EXPECT_EQ(table("SELECT state, revision FROM workspace_state; SELECT state FROM workspace_baseline;"),
            state + "|1\n" + state + "\n");
  EXPECT_EQ(conversations(), "a|1|0|" + meta_of(a) + "\nb|1|0|" + meta_of(b) + "\n");
  // Session b has no events and so no rows here; it appears only in the conversations.
  EXPECT_EQ(table("SELECT id, seq, event FROM conversation_events ORDER BY id, seq;"), "a|0|{\"k\":1}\na|1|2\n");
  // The baseline keeps the complete session, events included, since later merges must notice a
  // change in either.
  EXPECT_EQ(table("SELECT id, body FROM legacy_baseline ORDER BY id;"), "a|" + a.dump() + "\nb|" + b.dump() + "\n");

  const auto before = dump();
  ASSERT_TRUE(initialise());
  EXPECT_EQ(dump(), before);
}

TEST_F(StoreInitialisationTest, WorkspaceStateMergeRules) {
  // The stored state and the baseline both start as dark at revision 1.
  write_legacy_sessions(Json::array({session("a", {1})}), {{"theme", "dark"}});
  ASSERT_TRUE(initialise());

  // Untouched since the import: the legacy change is applied.
  write_legacy_sessions(Json::array({session("a", {1})}), {{"theme", "light"}});
  ASSERT_TRUE(initialise());
  const std::string light = R"({"account":null,"formatVersion":2,"theme":"light"})";
  EXPECT_EQ(table("SELECT state, revision FROM workspace_state; SELECT state FROM workspace_baseline;"),
            light + "|2\n" + light + "\n");

  // Changed by the user: kept, and the legacy state is set aside once.
  ASSERT_EQ(write_workspace_state(store_, database(), kSignedOut, {{"mine", true}}, 2), 3);
  write_legacy_sessions(Json::array({session("a", {1})}), {{"theme", "blue"}});
  ASSERT_TRUE(initialise());
  // The first call moved the baseline on to blue, so this one sees no new legacy change. Had the
  // baseline stayed at light, the conflict would come up again on every call.
  ASSERT_TRUE(initialise());
  const std::string blue = R"({"account":null,"formatVersion":2,"theme":"blue"})";
  EXPECT_EQ(table("SELECT state, revision FROM workspace_state; SELECT hash, state FROM workspace_recovery;"
                  "SELECT state FROM workspace_baseline;"),
            "{\"mine\":true}|3\n" + independent_sha256_hex(blue) + "|" + blue + "\n" + blue + "\n");
}

TEST_F(StoreInitialisationTest, WorkspaceStateWithoutBaselineAndItsFailures) {
  write_legacy_sessions(Json::array({session("a", {1})}), {{"theme", "dark"}});
  ASSERT_TRUE(initialise(kSignedOut));
  // The new text holds the same members in another order and with spaces. States are compared as
  // JSON values, so this counts as equal: the revision stays 1, nothing is set aside, and only the
  // baseline is written again.
  sqlite3_cli(database(), "DELETE FROM workspace_baseline; DELETE FROM legacy_baseline;"
                          "UPDATE workspace_state SET state='{ \"theme\" : \"dark\", \"formatVersion\":2, "
                          "\"account\":null}';");
  ASSERT_TRUE(initialise());
  EXPECT_EQ(table("SELECT revision FROM workspace_state; SELECT COUNT(*) FROM workspace_recovery;"
                  "SELECT COUNT(*) FROM workspace_baseline;"),
            "1\n0\n1\n");

  // With no baseline the stored text has to be parsed to compare it, so broken text ends the call
  // before anything is written.
  sqlite3_cli(database(), "DELETE FROM workspace_baseline; UPDATE workspace_state SET state='{broken';");
  const auto before = dump();
  auto failed = initialise();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("parse error"), std::string::npos) << failed.error();
  EXPECT_EQ(dump(), before);

  // Untouched since the previous import, but at the largest revision.
  sqlite3_cli(database(), "UPDATE workspace_state SET state='{\"x\":1}', revision=9223372036854775807;"
                          "INSERT OR REPLACE INTO workspace_baseline VALUES('', '{\"x\":1}');");
  const auto overflow_before = dump();
  // The state equals its baseline, so the legacy state should replace it, but the revision is
  // already the largest signed 64-bit number and has no successor.
  auto overflow = initialise();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "revision overflow");
  EXPECT_EQ(dump(), overflow_before);
}

// Each case imports `first` (when given), lets `between` change the store, then
// imports `second` and compares the conversations and archived recoveries.
TEST_F(StoreInitialisationTest, ConversationMergeRules) {
  // Both sessions have the id a. The added event 3 is a real change, unlike the members updatedAt
  // and status, which the merge ignores.
  const Json original = session("a", {1, 2});
  const Json changed = session("a", {1, 2, 3});
  // The server session of conversation V. Its only event reports a completed task with empty lists
  // and the session's own run id, so there is no content worth keeping beside the local
  // conversation.
  const Json server_trivial = session(
      "server:V", {{{"type", "task.completed"},
                    {"result", {{"kind", "turn"}, {"summary", "完成"}, {"title", "完成"}, {"terminalStatus", "completed"},
                                {"runId", "run-1"}, {"affectedItems", Json::array()}, {"followUps", Json::array()},
                                {"stats", Json::array()}, {"completedAt", 5}}}}},
      {{"serverConversationId", "V"}, {"serverRunId", "run-1"}});
  // The same server conversation, but with an event of its own that must not be lost.
  const Json server_own = session("server:V", {"said more"}, {{"serverConversationId", "V"}, {"serverRunId", "r"}});
  // The local counterpart: its serverConversationId V links it to the id server:V.
  const Json local_v = session("loc", Json::array(), {{"serverConversationId", "V"}});
  // Expected meta of a recovery copy: it gets its new id and remembers the id of the conversation
  // it was set aside from.
  auto recovery_meta = [](const Json& copy, std::string_view id, std::string_view original) {
    Json meta = copy;
    meta.erase("events");
    meta["id"] = std::string(id);
    meta["recoveryOriginalId"] = std::string(original);
    return meta.dump();
  };
  // Used when the content of a server session is kept under the local conversation. The copy loses
  // both server members, so it no longer counts as linked to V.
  auto copy_without_server_members = [](Json copy, std::string_view id, std::string_view original) {
    copy.erase("events");
    copy.erase("serverConversationId");
    copy.erase("serverRunId");
    copy["id"] = std::string(id);
    copy["recoveryOriginalId"] = std::string(original);
    return copy.dump();
  };

  // A null first skips the first import, so there is no baseline. The SQL in between plays the
  // user's changes. The expected text holds the conversation rows, then the archived recoveries
  // marked with @.
  struct Case {
    std::string_view name;
    Json first;
    std::string between;
    Json second;
    std::string expected;
  };
  const std::string id_changed = recovery_id("", "a", changed);
  // Hashed with the session's own id server:V, although the copy names loc as its original.
  const std::string id_server_own = recovery_id("", "server:V", server_own);
  // Archived conversations never get a visible copy; the legacy session goes to archived_recovery
  // under the conversation's id. A stored row is folded only if its id is exactly server: followed
  // by its serverConversationId: server:V with V qualifies, while server:W with V and SERVER:V do
  // not. In the folded case the legacy file holds only x, so stored rows are tidied without a
  // legacy session of their own. The recovery id there equals one hashed from the full session, so
  // it is rebuilt from meta and event rows first.
  const Case cases[] = {
      {"unchanged legacy: no change", Json::array({original}), "", Json::array({original}),
       "a|1|0|" + meta_of(original) + "\n"},
      {"only volatile members changed: baseline only", Json::array({original}), "",
       Json::array({session("a", {1, 2}, {{"updatedAt", "later"}, {"status", "done"}})}),
       "a|1|0|" + meta_of(original) + "\n"},
      {"changed legacy over an untouched conversation: replaced", Json::array({original}), "",
       Json::array({changed}), "a|2|0|" + meta_of(changed) + "\n"},
      {"changed legacy over a user change: recovery copy", Json::array({original}),
       "UPDATE conversations SET meta='{\"id\":\"a\",\"title\":\"mine\"}';", Json::array({changed}),
       "a|1|0|{\"id\":\"a\",\"title\":\"mine\"}\n" + id_changed + "|1|0|" + recovery_meta(changed, id_changed, "a") +
           "\n"},
      {"archived conversation: archived recovery", Json(), "INSERT INTO conversations VALUES('', 'a', 3, 1, '{}');",
       Json::array({changed}), "a|3|1|{}\n@a|" + independent_sha256_hex(changed.dump()) + "\n"},
      {"no baseline, covered by the stored conversation: baseline only", Json(),
       "INSERT INTO conversations VALUES('', 'a', 4, 0, '{\"id\":\"a\",\"title\":\"T\",\"extra\":1,"
       "\"status\":\"x\"}'); INSERT INTO conversation_events VALUES('', 'a', 0, '1'), ('', 'a', 1, '2');",
       Json::array({session("a", {1, 2}, {{"status", "y"}})}),
       "a|4|0|{\"id\":\"a\",\"title\":\"T\",\"extra\":1,\"status\":\"x\"}\n"},
      {"no baseline, other server conversation: recovery copy", Json(),
       "INSERT INTO conversations VALUES('', 'a', 1, 0, '{\"id\":\"a\",\"serverConversationId\":\"S1\"}');",
       Json::array({session("a", Json::array(), {{"serverConversationId", "S2"}})}),
       "a|1|0|{\"id\":\"a\",\"serverConversationId\":\"S1\"}\n" +
           recovery_id("", "a", session("a", Json::array(), {{"serverConversationId", "S2"}})) + "|1|0|" +
           recovery_meta(session("a", Json::array(), {{"serverConversationId", "S2"}}),
                         recovery_id("", "a", session("a", Json::array(), {{"serverConversationId", "S2"}})), "a") +
           "\n"},
      {"legacy server session with a trivial completion beside its local one: dropped", Json(),
       "INSERT INTO conversations VALUES('', 'loc', 1, 0, '" + meta_of(local_v) + "');",
       Json::array({server_trivial}), "loc|1|0|" + meta_of(local_v) + "\n"},
      {"legacy server session with own content: copy under the local one", Json(),
       "INSERT INTO conversations VALUES('', 'loc', 1, 0, '" + meta_of(local_v) + "');", Json::array({server_own}),
       id_server_own + "|1|0|" + copy_without_server_members(server_own, id_server_own, "loc") + "\nloc|1|0|" +
           meta_of(local_v) + "\n"},
      {"legacy server session whose local one is archived: archived recovery", Json(),
       "INSERT INTO conversations VALUES('', 'loc', 2, 1, '" + meta_of(local_v) + "');", Json::array({server_own}),
       "loc|2|1|" + meta_of(local_v) + "\n@loc|" + independent_sha256_hex(server_own.dump()) + "\n"},
      {"legacy server session with a legacy local one", Json(), "", Json::array({server_own, local_v}),
       id_server_own + "|1|0|" + copy_without_server_members(server_own, id_server_own, "loc") + "\nloc|1|0|" +
           meta_of(local_v) + "\n"},
      {"stored server row beside its local conversation: folded", Json(),
       "INSERT INTO conversations VALUES('', 'loc', 1, 0, '" + meta_of(local_v) + "'), ('', 'server:V', 1, 0, '" +
           meta_of(server_own) + "'); INSERT INTO conversation_events VALUES('', 'server:V', 0, '\"said more\"');",
       Json::array({session("x", Json::array())}),
       recovery_id("", "server:V", server_own) + "|1|0|" +
           copy_without_server_members(server_own, recovery_id("", "server:V", server_own), "loc") +
           "\nloc|1|0|" + meta_of(local_v) + "\nx|1|0|" + meta_of(session("x", Json::array())) + "\n"},
      {"stored server row naming another server conversation: untouched", Json(),
       "INSERT INTO conversations VALUES('', 'loc', 1, 0, '" + meta_of(local_v) +
           "'), ('', 'server:W', 1, 0, '{\"serverConversationId\":\"V\"}'), ('', 'SERVER:V', 1, 0, "
           "'{\"serverConversationId\":\"V\"}');",
       Json::array({session("x", Json::array())}),
       "SERVER:V|1|0|{\"serverConversationId\":\"V\"}\nloc|1|0|" + meta_of(local_v) +
           "\nserver:W|1|0|{\"serverConversationId\":\"V\"}\nx|1|0|" + meta_of(session("x", Json::array())) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the legacy files and the database, so no baseline or row leaks from one case into
    // the next.
    std::filesystem::remove_all(workspace());
    if (!c.first.is_null()) {
      write_legacy_sessions(c.first);
      // This import records the baseline that the rules for changed sessions compare with.
      ASSERT_TRUE(initialise());
    }
    // The store exists before the legacy import so that `between` can shape it.
    ASSERT_TRUE(read_workspace_state(store_, database(), kSignedOut));
    if (!c.between.empty()) sqlite3_cli(database(), c.between);
    write_legacy_sessions(c.second);
    auto done = initialise();
    ASSERT_TRUE(done) << done.error();
    const auto recoveries = table("SELECT '@' || id, hash FROM archived_recovery ORDER BY id;");
    EXPECT_EQ(conversations() + recoveries, c.expected);
    const auto after = dump();
    // Also settles the cases that expect only a new baseline: the conversation rows cannot show
    // it, but a second call must find nothing left to write.
    ASSERT_TRUE(initialise());
    EXPECT_EQ(dump(), after) << "a repeated call changes nothing";
  }
}

TEST_F(StoreInitialisationTest, AFailingSessionUndoesTheWholeCall) {
  write_legacy_sessions(Json::array({session("a", {1})}), {{"theme", "dark"}});
  ASSERT_TRUE(initialise());
  const auto before = dump();
  // With the index file gone, initialise reads the snapshot file written next. Writing it as raw
  // text gives the sessions shapes that the helper session never builds.
  std::filesystem::remove(sibling("workspace-index.json"));
  // The new theme and the longer session a are valid changes, and the broken session b comes after
  // them. An object in place of the events array fails, and so does a missing events member below.
  write_file(snapshot_path(), R"({"account":null,"theme":"light","sessions":[{"id":"a","title":"T","events":[1,2]},
      {"id":"b","title":"T","events":{}}]})");
  ASSERT_FALSE(initialise());
  write_file(snapshot_path(), R"({"account":null,"theme":"light","sessions":[{"id":"a","title":"T","events":[1,2]},
      {"id":"b","title":"T"}]})");
  EXPECT_EQ(initialise().error(), "invalid legacy workspace session events");
  EXPECT_EQ(dump(), before);
  // A failure in the conversation phase also undoes the workspace-state merge.
  sqlite3_cli(database(), "UPDATE conversations SET revision=9223372036854775807;");
  const auto at_largest_revision = dump();
  // Session a is untouched since its import, so the added event calls for a replacement and a new
  // revision. The workspace state is only at revision 1, so the overflow can come only from the
  // conversation.
  write_legacy_sessions(Json::array({session("a", {1, 2})}), {{"theme", "light"}});
  auto overflow = initialise();
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "revision overflow");
  EXPECT_EQ(dump(), at_largest_revision);
}

}  // namespace
}  // namespace kiv::testing
