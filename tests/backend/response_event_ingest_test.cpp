/*
 * Feeds scripted event streams to the ingest in pieces of a chosen size, and checks that the
 * events handed on and the final result do not depend on where the pieces are cut. Events reach a
 * callback while the stream is still being fed, and the finish then gives the summary. Broken data
 * or a passed limit ends the stream with an error code, but events already handed on stay so.
 */
#include "backend/response_event_ingest.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// The events handed on and the end of the ingestion (summary or error code).
struct Outcome {
  std::vector<Json> handed_on;
  Json end;
  bool operator==(const Outcome&) const = default;
};

// Stops at the first refused piece and does not call finish after it. The piece size must not be
// zero, or the loop would never move on.
Outcome ingest_in_pieces(std::string_view script, std::size_t piece_size, EventIngestLimits limits = {}) {
  Outcome outcome;
  ResponseEventIngest ingest([&](const Json& event) { outcome.handed_on.push_back(event); }, limits);
  for (std::size_t at = 0; at < script.size(); at += piece_size) {
    if (auto fed = ingest.feed(script.substr(at, piece_size)); !fed) {
      outcome.end = Json::parse(fed.error())["code"];
      return outcome;
    }
  }
  auto finished = ingest.finish();
  outcome.end = finished ? *finished : Json::parse(finished.error())["code"];
  return outcome;
}

TEST(ResponseEventIngest, OneByteAtATimeGivesWhatTheWholeScriptGives) {
  // The first script mixes CR LF, CR and LF endings. Pieces of one byte split each CR LF pair, and
  // also the two-byte character in the last script.
  const std::string scripts[] = {
      ": hello\r\nevent: response.created\r\ndata: {\"responseId\":\"r1\"}\r\n\r\n"
      "data: {\"a\":\r\ndata: 1}\r\r"
      "event: response.completed\ndata: {\"responseId\":\"r1\",\"runId\":\"u\",\"sequence\":3}\n\n"
      "data: [DONE]\n\n",
      "data: {\"n\":1}\n\ndata: {\"n\":2}",  // the last block has no empty line after it
      "data: {\"n\":1}\n\n\n\ndata: not json\n\ndata: {\"n\":3}\n\n",
      "data: \"\xC3\xBC\"\r\n\r\n",
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    const auto whole = ingest_in_pieces(script, script.size());
    EXPECT_EQ(ingest_in_pieces(script, 1), whole);
    EXPECT_EQ(ingest_in_pieces(script, 7), whole);
  }
  const auto first = ingest_in_pieces(scripts[0], 1);
  ASSERT_EQ(first.handed_on.size(), 3u);
  EXPECT_EQ(first.handed_on[0], (Json{{"event", "response.created"}, {"responseId", "r1"}}));
  EXPECT_EQ(first.handed_on[1], (Json{{"a", 1}}));
  // The completed event is the last one kept, because [DONE] hands on nothing.
  EXPECT_EQ(first.end["status"], "completed");
  EXPECT_EQ(first.end["id"], "r1");
  EXPECT_EQ(first.end["events"], Json(first.handed_on));
  EXPECT_EQ(ingest_in_pieces(scripts[1], 1).handed_on.size(), 2u);
  const auto invalid = ingest_in_pieces(scripts[2], 1);
  EXPECT_EQ(invalid.handed_on, (std::vector<Json>{{{"n", 1}}}));
  EXPECT_EQ(invalid.end, "invalid_response");
}

TEST(ResponseEventIngest, AnIncompleteBlockOrKeptEventsPastTheirLimitEndTheStream) {
  const EventIngestLimits limits{.max_pending_block_bytes = 64, .max_kept_event_bytes = 100};
  const std::string event = "data: {\"pad\":\"" + std::string(20, 'x') + "\"}\n\n";  // 37 bytes
  // Two events fit, the third passes the kept limit: the two stay handed on.
  const auto kept = ingest_in_pieces(event + event + event, 5, limits);
  // At 37 bytes each, two events take 74 of the 100 bytes, and a third would make 111.
  EXPECT_EQ(kept.handed_on.size(), 2u);
  EXPECT_EQ(kept.end, "invalid_response");
  // A block may grow to the limit, not past it.
  const std::string at_limit = "data: \"" + std::string(56, 'y') + "\"";  // 64 bytes before its end
  EXPECT_EQ(ingest_in_pieces(at_limit + "\n\n", 3, limits).handed_on.size(), 1u);
  const auto past = ingest_in_pieces(event + at_limit + "z\n\n", 3, limits);
  EXPECT_EQ(past.handed_on.size(), 1u);
  EXPECT_EQ(past.end, "invalid_response");
}

}  // namespace
}  // namespace kiv
