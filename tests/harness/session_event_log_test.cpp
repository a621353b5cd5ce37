/*
 * Tests append_session_event, which stamps an event with the host's numbering and returns it,
 * while storing a cleaned copy in two places. The replay list keeps the events in order as text;
 * latest_by_key keeps the newest state per coalescing key, with message deltas folded into a whole
 * message. Both carry a running byte total and are bounded by count and size, and truncated
 * records that something was dropped. The returned event is left uncleaned, so the tests compare
 * it with the stored copy.
 */
#include "harness/session_event_log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

// Fields in extra are written last, so they can add top-level keys such as runId or sequence, or
// replace the ones set here.
Json event(const std::string& type, Json payload, Json extra = Json::object()) {
  Json e = {{"sessionId", "s"}, {"type", type}, {"payload", std::move(payload)}};
  for (auto& [key, value] : extra.items()) e[key] = value;
  return e;
}

TEST(SessionEventLog, StampsHostSequenceGenerationAndSidecarSequence) {
  HarnessHostSession session;
  session.generation = 7;
  // The incoming sequence 41 is the sidecar's own number. It moves to sidecarSequence and the host
  // puts its own count, starting at 1, in its place; an event without a number gets null there.
  const Json first = append_session_event(session, event("usage", Json::object(), {{"sequence", 41}}));
  const Json second = append_session_event(session, event("usage", Json::object()));
  EXPECT_EQ(first["sequence"], 1);
  EXPECT_EQ(first["sidecarSequence"], 41);
  EXPECT_EQ(first["generation"], 7);
  EXPECT_EQ(second["sequence"], 2);
  EXPECT_TRUE(second["sidecarSequence"].is_null());
  ASSERT_EQ(session.replay.size(), 2U);
  EXPECT_EQ(session.replay.back().text, second.dump());
  // The byte total must equal the stored texts exactly, since the size limit is judged by it.
  EXPECT_EQ(session.replay_bytes, first.dump().size() + second.dump().size());
}

TEST(SessionEventLog, StoredSizeIsTheCompactTextLength) {
  // Covers what makes text length differ from content length: escapes, control characters,
  // multi-byte characters, invalid UTF-8, nesting and the largest unsigned 64-bit number.
  const std::vector<Json> values = {
      Json(), Json(1.5), Json("plain"), Json("\"quoted\" \\ \n\t\u0001"), Json("caf\u00e9 \u2603 \U0001F600"),
      Json(std::string("bad \xff\xfe utf-8")), Json::array({1, "two", Json::object()}),
      Json{{"b", {{"nested", {1, 2, 3}}}}, {"a", nullptr}, {"n", -42}, {"u", 18446744073709551615ULL}}};
  for (const Json& value : values) {
    // The replace handler matters because dump by default throws on invalid UTF-8, which one of
    // the values contains.
    EXPECT_EQ(compact_json_size(value), value.dump(-1, ' ', false, Json::error_handler_t::replace).size())
        << value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

TEST(SessionEventLog, CoalescingKeysByType) {
  struct Case {
    Json event;
    std::optional<std::string> key;
  };
  // The id goes into the key as JSON text, so the string "m1" keeps its quotes, the number 3 has
  // none, and a missing id becomes null. Tool keys also carry the type, so a start and its
  // completion do not replace each other. No key means the event is not coalesced.
  const std::vector<Case> cases = {
      {event("assistant.delta", {{"messageId", "m1"}}), "message:\"m1\""},
      {event("assistant.message", Json::object()), "message:null"},
      {event("subagent.progress", {{"id", 3}}), "subagent:3"},
      {event("subagent", {{"id", 3}}), std::nullopt},
      {event("tool.started", {{"toolCallId", "t"}}), "tool:\"t\":tool.started"},
      {event("tool.completed", {{"toolCallId", "t"}}), "tool:\"t\":tool.completed"},
      {event("client_tool.progress", {{"requestId", "r"}}), "progress:\"r\""},
      {event("turn.completed", Json::object(), {{"runId", "run"}}), "turn.completed:\"run\""},
      {event("usage", Json::object()), "usage:null"},
      {event("tool.invoke", Json::object()), std::nullopt},
      {Json{{"type", 5}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(coalescing_key(c.event), c.key) << c.event.dump();
}

TEST(SessionEventLog, DeltasMergeIntoOneMessageWhileReplayKeepsEachDelta) {
  HarnessHostSession session;
  for (const char* delta : {"Hel", "lo", " world"}) {
    append_session_event(session, event("assistant.delta", {{"messageId", "m"}, {"delta", delta}, {"k", 1}}));
  }
  // The three deltas become one stored event whose type changes to assistant.message and whose
  // text is joined; other payload fields such as k are carried over.
  const Json& merged = session.latest_by_key.at("message:\"m\"").event;
  EXPECT_EQ(merged["type"], "assistant.message");
  EXPECT_EQ(merged["payload"]["text"], "Hello world");
  EXPECT_EQ(merged["payload"]["k"], 1);
  EXPECT_EQ(session.replay.size(), 3U);
  EXPECT_EQ(Json::parse(session.replay.back().text)["type"], "assistant.delta");

  // A full message replaces the merged text, and a later delta builds on it: "Final" plus "!"
  // gives "Final!".
  append_session_event(session, event("assistant.message", {{"messageId", "m"}, {"text", "Final"}}));
  append_session_event(session, event("assistant.delta", {{"messageId", "m"}, {"delta", "!"}}));
  EXPECT_EQ(session.latest_by_key.at("message:\"m\"").event["payload"]["text"], "Final!");
  // A delta whose payload is no object still leaves a message and does not stop the host.
  append_session_event(session, event("assistant.delta", Json("odd"), {{"type", "assistant.delta"}}));
  // The payload is a bare string, so there is no messageId to read and the entry lands under the
  // null key with empty text.
  EXPECT_EQ(session.latest_by_key.at("message:null").event["payload"]["text"], "");
  // Recomputes the total from the entries. Merging and replacing change an entry's size, so the
  // running total must subtract the old size and add the new one.
  EXPECT_EQ(session.latest_by_key_bytes, [&] {
    std::uint64_t total = 0;
    for (const auto& [key, entry] : session.latest_by_key) total += entry.event.dump().size();
    return total;
  }());
}

TEST(SessionEventLog, StoredCopiesAreSanitizedAndInvokeArgumentsDropped) {
  HarnessHostSession session;
  const Json returned = append_session_event(
      session, event("tool.invoke", {{"arguments", {{"x", 1}}},
                                     {"img", "data:image/"},
                                     {"short", "data:image"},
                                     {"nested", {{"sessionToken", {{"a", 1}}}, {"SessionToken", "keep"}}},
                                     {"list", {{{"refreshToken", "t"}}, "data:image/png;base64,AAAA"}}}));
  // The caller still needs the arguments to run the tool, so the returned event keeps them, and
  // the image data too; only the stored copy is reduced.
  EXPECT_EQ(returned["payload"]["arguments"], (Json{{"x", 1}}));
  EXPECT_EQ(returned["payload"]["img"], "data:image/");
  const Json stored = Json::parse(session.replay.back().text)["payload"];
  EXPECT_FALSE(stored.contains("arguments"));
  // The prefix match includes the slash: "data:image/" is replaced while "data:image" stays.
  EXPECT_EQ(stored["img"], "[image omitted]");
  EXPECT_EQ(stored["short"], "data:image");
  // Secret keys are matched with case and at any depth shown here, inside objects and lists. The
  // whole value is replaced, even when it is an object.
  EXPECT_EQ(stored["nested"]["sessionToken"], "[redacted]");
  EXPECT_EQ(stored["nested"]["SessionToken"], "keep");
  EXPECT_EQ(stored["list"][0]["refreshToken"], "[redacted]");
  EXPECT_EQ(stored["list"][1], "[image omitted]");
}

// The page's text comes from storing only when the stored copy is the event as sent.
TEST(SessionEventLog, PageTextIsWrittenOnceOnlyForUnchangedValidEvents) {
  struct Case {
    Json event;
    bool written;
  };
  // Text is handed out only when cleaning changed nothing. A tool.invoke without arguments
  // qualifies; dropped arguments, a redacted key, an omitted image or invalid UTF-8 each rule it
  // out.
  const std::vector<Case> cases = {
      {event("message.delta", {{"text", "caf\u00e9"}, {"index", 3}}), true},
      {event("tool.invoke", {{"toolName", "t"}}), true},
      {event("tool.invoke", {{"toolName", "t"}, {"arguments", {{"x", 1}}}}), false},
      {event("usage", {{"authorization", "Bearer x"}}), false},
      {event("message.delta", {{"image", "data:image/png;base64,AA"}}), false},
      {event("message.delta", {{"text", std::string("bad \xff")}}), false},
  };
  for (const Case& c : cases) {
    HarnessHostSession session;
    std::optional<std::string> text;
    const Json returned = append_session_event(session, c.event, &text);
    ASSERT_EQ(text.has_value(), c.written) << c.event.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text) {
      EXPECT_EQ(*text, returned.dump());
      EXPECT_EQ(session.replay.back().text, *text);
    }
  }
}

TEST(SessionEventLog, StoresAreBoundedByCountAndBytes) {
  HarnessHostSession session;
  // Each id makes its own key, so both stores receive 501 entries and each drops its oldest:
  // replay then begins at sequence 2 and "subagent:0" is gone.
  for (int i = 0; i < 501; ++i) {
    append_session_event(session, event("subagent.progress", {{"id", i}}));
  }
  EXPECT_EQ(session.replay.size(), 500U);
  EXPECT_EQ(session.replay.front().sequence, 2);
  EXPECT_EQ(session.latest_by_key.size(), 500U);
  EXPECT_FALSE(session.latest_by_key.contains("subagent:0"));
  EXPECT_TRUE(session.truncated);

  HarnessHostSession big;
  append_session_event(big, event("usage", Json::object()));
  // The blob alone fills the byte limit, so the event with its other fields exceeds it. Trimming
  // goes on until both stores are empty, which removes the small earlier event as well, and the
  // totals return to 0.
  const Json returned =
      append_session_event(big, event("usage", {{"blob", std::string(kMaxStoredEventBytes, 'x')}}, {{"runId", "r"}}));
  EXPECT_EQ(returned["payload"]["blob"].get_ref<const std::string&>().size(), kMaxStoredEventBytes);
  EXPECT_TRUE(big.replay.empty());
  EXPECT_EQ(big.replay_bytes, 0U);
  EXPECT_TRUE(big.latest_by_key.empty());
  EXPECT_EQ(big.latest_by_key_bytes, 0U);
  EXPECT_TRUE(big.truncated);
}

}  // namespace
}  // namespace kiv
