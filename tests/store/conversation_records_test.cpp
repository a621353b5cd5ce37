/*
 * Tests saving, loading, listing and archiving conversations, which are guarded by a revision
 * number. A caller passes the revision it last saw and the number of leading events to keep; the
 * store cuts the rest, appends the new events and answers with the next revision. A mismatch is a
 * conflict and changes nothing. The later tests put that rule under strain with a failing insert,
 * many threads at once and another process holding the write lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "store/conversation_records.hpp"
#include "store_test_support.hpp"

namespace kiv::testing {
namespace {

class ConversationRecordsTest : public StoreTest {
 protected:
  // A null meta is replaced by a minimal one whose id matches, so a null meta itself cannot be
  // tested through this helper.
  std::expected<std::int64_t, std::string> save(std::string_view id, std::int64_t revision, std::uint64_t keep,
                                                const Json& events, const Json& account = kSignedOut,
                                                Json meta = nullptr) {
    if (meta.is_null()) meta = {{"id", std::string(id)}, {"title", "t"}};
    return write_conversation(store_, database(), account, std::string(id), revision, meta, keep, events);
  }
  // On failure the error text is returned as a JSON string, so one comparison covers both the
  // events and the expected error.
  Json events_of(std::string_view id, const Json& account = kSignedOut) {
    auto loaded = read_conversation(store_, database(), account, std::string(id));
    return loaded ? (*loaded)["events"] : Json(loaded.error());
  }
};

// Each case starts from a conversation "c" saved once with the events [0, 1, 2].
TEST_F(ConversationRecordsTest, RevisionAndKeepRules) {
  struct Case {
    std::string_view name;
    std::string_view id;
    std::int64_t revision;
    std::uint64_t keep;
    Json events;
    // Holds the new revision if the save must succeed, or the error text if it must fail.
    std::variant<std::int64_t, std::string> answer;
    Json events_after;
  };
  // Take "replace the tail": keep 1 of [0, 1, 2] leaves [0], then 9 is appended, and revision 1
  // becomes 2. A new id is accepted only with revision 0 and keep 0. Empty lists are spelled
  // Json::array() because empty braces would give null.
  const Case cases[] = {
      {"append after all kept", "c", 1, 3, {3, 4}, 2, {0, 1, 2, 3, 4}},
      {"replace the tail", "c", 1, 1, {9}, 2, {0, 9}},
      {"meta only", "c", 1, 3, Json::array(), 2, {0, 1, 2}},
      {"clear all", "c", 1, 0, Json::array(), 2, Json::array()},
      {"keep above the count", "c", 1, 4, {9}, "invalid conversation keep", {0, 1, 2}},
      {"stale revision", "c", 0, 0, {9}, "conversation_conflict", {0, 1, 2}},
      {"future revision", "c", 2, 3, {9}, "conversation_conflict", {0, 1, 2}},
      {"absent id with a revision", "d", 5, 0, {9}, "conversation_conflict", "conversation_not_found"},
      {"absent id with a keep", "d", 0, 2, {9}, "conversation_conflict", "conversation_not_found"},
      {"new id", "d", 0, 0, {9}, 1, {9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(workspace());
    ASSERT_EQ(save("c", 0, 0, {0, 1, 2}), 1);
    const auto answer = save(c.id, c.revision, c.keep, c.events);
    if (std::holds_alternative<std::int64_t>(c.answer)) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, std::get<std::int64_t>(c.answer));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), std::get<std::string>(c.answer));
    }
    EXPECT_EQ(events_of(c.id), c.events_after);
  }
}

TEST_F(ConversationRecordsTest, ConversationIdMustMatchTheMetaExactly) {
  // The ids must be equal as strings: case and a trailing space count. An empty id is refused even
  // when both sides agree, as is a meta that is not an object or whose id is a number.
  const std::pair<std::string_view, Json> cases[] = {
      {"a", {{"id", "A"}}}, {"a", {{"id", "a "}}}, {"", {{"id", ""}}}, {"a", Json::array({"a"})}, {"a", {{"id", 1}}},
  };
  for (const auto& [id, meta] : cases) {
    SCOPED_TRACE(meta.dump());
    auto saved = save(id, 0, 0, Json::array(), kSignedOut, meta);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "invalid conversation id");
  }
}

TEST_F(ConversationRecordsTest, LoadAnswersMetaRevisionAndEventsPerAccount) {
  ASSERT_EQ(save("c", 0, 0, {{{"b", 1}, {"a", 2}}}), 1);
  // The same id under another account is a separate conversation, so it too starts at revision 0.
  ASSERT_EQ(save("c", 0, 0, {"other"}, signed_in("u")), 1);
  auto loaded = read_conversation(store_, database(), kSignedOut, "c");
  ASSERT_TRUE(loaded);
  // The keys were given as b, a and come back as a, b, since the JSON type sorts them. The stored
  // text has the same order.
  EXPECT_EQ(loaded->dump(), R"({"events":[{"a":2,"b":1}],"meta":{"id":"c","title":"t"},"revision":1})");
  EXPECT_EQ(events_of("c", signed_in(" u ")), Json({"other"}));
  EXPECT_EQ(sqlite3_cli(database(), "SELECT event FROM conversation_events WHERE account='';"), "{\"a\":2,\"b\":1}\n");
}

TEST_F(ConversationRecordsTest, ArchiveKeepsOnlyTheServerLinkAndIsFinal) {
  ASSERT_EQ(save("a", 0, 0, {1}, kSignedOut, {{"id", "a"}, {"serverConversationId", "s-1"}, {"title", "x"}}), 1);
  ASSERT_EQ(save("b", 0, 0, {1}), 1);
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "a", 0).error(), "conversation_conflict");
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "a", 1), 2);
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "b", 1), 2);
  // Only serverConversationId survives in the meta, so "b", which had none, is left with an empty
  // object. The events of both are deleted.
  EXPECT_EQ(sqlite3_cli(database(), "SELECT id, archived, revision, meta FROM conversations ORDER BY id;"
                                    "SELECT COUNT(*) FROM conversation_events;"),
            "a|1|2|{\"serverConversationId\":\"s-1\"}\nb|1|2|{}\n0\n");
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "a", 2).error(), "conversation_archived");
  // Revision 2 is the current one, so this refusal is about the archived state and not about a
  // conflict.
  EXPECT_EQ(save("a", 2, 0, Json::array()).error(), "conversation_archived");
  EXPECT_EQ(events_of("a"), "conversation_not_found");
  EXPECT_EQ(list_conversations_rows(store_, database(), kSignedOut), Json::array());
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "never", 0).error(), "conversation_conflict");
}

TEST_F(ConversationRecordsTest, LargestRevisionCanBeNeitherSavedNorArchived) {
  ASSERT_EQ(save("a", 0, 0, {1}), 1);
  // Set from outside because no test could reach this value by saving. The next revision would not
  // fit in 64 signed bits.
  sqlite3_cli(database(), "UPDATE conversations SET revision=9223372036854775807;");
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(save("a", kMax, 1, {2}).error(), "revision overflow");
  EXPECT_EQ(archive_conversation_row(store_, database(), kSignedOut, "a", kMax).error(), "revision overflow");
  EXPECT_EQ(sqlite3_cli(database(), "SELECT archived, revision FROM conversations; SELECT event FROM "
                                    "conversation_events;"),
            "0|9223372036854775807\n1\n");
}

TEST_F(ConversationRecordsTest, FailedEventInsertLeavesTheConversationAsItWas) {
  ASSERT_EQ(save("a", 0, 0, {1, 2}), 1);
  // The trigger compares stored JSON text, so the quotes are part of the value it looks for.
  sqlite3_cli(database(), "CREATE TRIGGER refuse BEFORE INSERT ON conversation_events WHEN NEW.event='\"bad\"' "
                          "BEGIN SELECT RAISE(ABORT, 'refused event'); END;");
  // By the time "bad" is refused, the save has had to drop the second event and insert "fine". All
  // of it, the new title included, must be rolled back together.
  auto saved = save("a", 1, 1, {"fine", "bad"}, kSignedOut, {{"id", "a"}, {"title", "changed"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "refused event");
  auto loaded = read_conversation(store_, database(), kSignedOut, "a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["events"], Json({1, 2}));
  EXPECT_EQ((*loaded)["meta"]["title"], "t");
  // The failed save did not use up a revision: 1 is still current and both events are there to
  // keep.
  EXPECT_EQ(save("a", 1, 2, {"fine"}), 2);
}

TEST_F(ConversationRecordsTest, ListOrdersByUpdatedAtTextThenIdWithMissingAndNullLast) {
  const Json metas[] = {
      {{"id", "n1"}, {"updatedAt", nullptr}},
      {{"id", "m1"}},
      {{"id", "b"}, {"updatedAt", "2024-01-02T00:00:00Z"}},
      {{"id", "a"}, {"updatedAt", "2024-01-02T00:00:00Z"}},
      {{"id", "z"}, {"updatedAt", "2025-06-01T00:00:00Z"}},
      {{"id", "old"}, {"updatedAt", "2023-12-31T23:59:59Z"}},
  };
  for (const auto& meta : metas) {
    ASSERT_EQ(save(meta["id"].get<std::string>(), 0, 0, Json::array(), kSignedOut, meta), 1);
  }
  auto rows = list_conversations_rows(store_, database(), kSignedOut);
  ASSERT_TRUE(rows);
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row["meta"]["id"].get<std::string>() + "@" + row["revision"].dump());
  // Newest first, and equal times are ordered by id, so "a" comes before "b". A null time counts
  // as missing, so "m1" and "n1" are ordered by id alone.
  EXPECT_EQ(ids, (std::vector<std::string>{"z@1", "a@1", "b@1", "old@1", "m1@1", "n1@1"}));
  EXPECT_EQ(list_conversations_rows(store_, database(), signed_in("u")), Json::array());
}

TEST_F(ConversationRecordsTest, ConcurrentSavesAtOneRevisionLetExactlyOneWin) {
  ASSERT_EQ(save("a", 0, 0, {0}), 1);
  constexpr int kThreads = 16;
  std::atomic<int> winners{0};
  // Each thread writes only its own slot, so no lock is needed. The winner's slot stays empty and
  // is not counted below.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto saved = save("a", 1, 1, {i});
      if (saved) {
        EXPECT_EQ(*saved, 2);
        ++winners;
      } else {
        errors[i] = saved.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), "conversation_conflict"), kThreads - 1);
  // The first event plus the winner's one. A losing save that had still written its event would
  // raise the count.
  EXPECT_EQ(sqlite3_cli(database(), "SELECT COUNT(*) FROM conversation_events;"), "2\n");
}

TEST_F(ConversationRecordsTest, SaveWaitsForAnotherProcessWithinTheBusyTimeout) {
  ASSERT_EQ(save("a", 0, 0, {0}), 1);
  // Held for one second, which the store must wait out instead of failing at once.
  WriteLockHolder holder(database(), 1.0);
  EXPECT_EQ(save("a", 1, 1, {1}), 2);
  EXPECT_TRUE(holder.wait());
}

TEST_F(ConversationRecordsTest, SaveFailsAndChangesNothingWhenAnotherProcessHoldsTheLockTooLong) {
  ASSERT_EQ(save("a", 0, 0, {0}), 1);
  // Seven seconds is longer than the store is willing to wait, so the save gives up while the lock
  // is still held.
  WriteLockHolder holder(database(), 7.0);
  auto saved = save("a", 1, 1, {1});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "database is locked");
  // The other process must be done before the checks below, or the last save could run into the
  // same lock.
  EXPECT_TRUE(holder.wait());
  EXPECT_EQ(events_of("a"), Json({0}));
  EXPECT_EQ(save("a", 1, 1, {1}), 2);
}

}  // namespace
}  // namespace kiv::testing
