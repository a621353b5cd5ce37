/*
 * Checks the per-account workspace state kept in SQLite, where a save is accepted only with the
 * revision the caller last saw. Tests write and read through save() and load(), which share the
 * fixture's store_, and use the sqlite3 program to see the raw rows or to put in rows the
 * interface would not write. The tables exist only after a first load or save, so that call has to
 * come before any raw SQL.
 */
#include <gtest/gtest.h>

#include <limits>

#include "store/workspace_state.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class WorkspaceStateTest : public StoreTest {
 protected:
  std::expected<std::int64_t, std::string> save(const Json& state, std::int64_t revision,
                                                const Json& account = kSignedOut) {
    return write_workspace_state(store_, database(), account, state, revision);
  }
  // A failure comes back as a JSON string and a success as an object, so is_string() on the result
  // tells them apart.
  Json load(const Json& account = kSignedOut) {
    auto loaded = read_workspace_state(store_, database(), account);
    return loaded ? *loaded : Json(loaded.error());
  }
};

// An account without a row counts as revision 0, and a successful save answers the given revision
// plus one.
TEST_F(WorkspaceStateTest, RevisionRules) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(load(), Json::parse(R"({"recoveries":[],"revision":0,"state":null})"));
  // Anything but 0 conflicts here, also the largest value: the comparison comes before the check
  // for overflow.
  for (const std::int64_t stale : {std::int64_t{5}, kMax, std::int64_t{-1}}) {
    EXPECT_EQ(save(1, stale).error(), "workspace_state_conflict") << stale;
  }
  // Saving null still counts as a save. The state reads the same before and after, and only the
  // revision goes from 0 to 1.
  EXPECT_EQ(save(nullptr, 0), 1);
  EXPECT_EQ(load(), Json::parse(R"({"recoveries":[],"revision":1,"state":null})"));
  EXPECT_EQ(save(2, 0).error(), "workspace_state_conflict");
  EXPECT_EQ(save(Json::parse(R"({"z":[3,1],"a":{"y":1,"b":2}})"), 1), 2);
  // Object keys are stored sorted at each depth, while the array keeps its order 3, 1.
  EXPECT_EQ(sqlite3_cli(database(), "SELECT state FROM workspace_state;"), "{\"a\":{\"b\":2,\"y\":1},\"z\":[3,1]}\n");

  // Sets the largest 64-bit value. A save with that revision passes the comparison and then has no
  // next number, while one with 2 is an ordinary conflict; neither changes the row.
  sqlite3_cli(database(), "UPDATE workspace_state SET revision=9223372036854775807;");
  EXPECT_EQ(save(3, kMax).error(), "revision overflow");
  EXPECT_EQ(save(3, 2).error(), "workspace_state_conflict");
  EXPECT_EQ(load()["revision"], kMax);
}

TEST_F(WorkspaceStateTest, AccountsAreSeparateAndBlanksAroundTheIdDoNotMatter) {
  EXPECT_EQ(save("local", 0), 1);
  EXPECT_EQ(save("user", 0, signed_in("u1")), 1);
  // Revision 1 is accepted and 2 answered, which shows that the tab and the space led to the row
  // of "u1".
  EXPECT_EQ(save("user again", 1, signed_in("\tu1 ")), 2);
  EXPECT_EQ(load()["state"], "local");
  EXPECT_EQ(load(signed_in("u1"))["state"], "user again");
}

TEST_F(WorkspaceStateTest, StateThatIsNoLongerJsonFailsTheLoadUntilASaveReplacesIt) {
  ASSERT_EQ(save(1, 0), 1);
  sqlite3_cli(database(), "UPDATE workspace_state SET state='{broken';");
  EXPECT_TRUE(load().is_string());
  // The save compares the revision only, so the unreadable old state does not stand in its way.
  EXPECT_EQ(save(Json{{"ok", true}}, 1), 2);
  EXPECT_EQ(load()["state"], Json({{"ok", true}}));
}

TEST_F(WorkspaceStateTest, RecoveriesAreListedInHashOrderWithTheHashAsId) {
  // Creates the tables the raw inserts below rely on.
  ASSERT_TRUE(load().is_object());
  sqlite3_cli(database(),
              "INSERT INTO workspace_recovery VALUES('', 'bb', '{\"n\":2}'), ('', 'aa', '[1]'), ('u', 'cc', '3');"
              "INSERT INTO archived_recovery VALUES('', 'y', 'h2', '{\"b\":1}'), ('', 'x', 'h9', 'null'),"
              "('', 'y', 'h1', '2'), ('u', 'x', 'h0', '0');");
  // The rows went in as "bb", "aa". The empty account is the signed-out one, so the row of 'u' is
  // left out.
  EXPECT_EQ(load()["recoveries"], Json::parse(R"([{"id":"aa","state":[1]},{"id":"bb","state":{"n":2}}])"));
  // Archived rows are ordered by original id first and by hash within it: h9 of "x" comes before
  // h1 and h2 of "y".
  EXPECT_EQ(list_archived_recoveries(store_, database(), kSignedOut),
            Json::parse(R"([{"body":null,"id":"h9","originalId":"x"},{"body":2,"id":"h1","originalId":"y"},
                            {"body":{"b":1},"id":"h2","originalId":"y"}])"));
  EXPECT_EQ(list_archived_recoveries(store_, database(), signed_in("nobody")), Json::array());
}

}  // namespace
}  // namespace kiv::testing
