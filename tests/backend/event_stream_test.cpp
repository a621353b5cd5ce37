/*
 * Follows a server-sent event stream from raw bytes to a summary: bytes are cut into blocks at
 * empty lines, a block gives an event name and data, the data is parsed as a JSON event, and a
 * list of events is summed up from its last one. Cutting is tested both on a buffer owned by the
 * caller and on a cutter that keeps its own pending bytes. Either way an unfinished block waits
 * until more bytes arrive or the end is declared.
 */
#include "backend/event_stream.hpp"

#include <gtest/gtest.h>

namespace kiv {
namespace {

// The events a whole body gives, as compact JSON texts, or the failure code.
std::vector<std::string> events_of(std::string_view body) {
  std::vector<std::string> events;
  for (const auto& block : split_event_stream(body)) {
    auto event = parse_backend_event(block);
    // One bad block replaces the events before it, so the result is then the code alone.
    if (!event) return {Json::parse(event.error())["code"].get<std::string>()};
    // A comment or [DONE] parses without error to an empty optional and adds nothing.
    if (*event) events.push_back((*event)->dump());
  }
  return events;
}

// A drain takes out the finished blocks and leaves the rest in the buffer, while a flush also
// gives up the unfinished tail. A block keeps the ending of its last line but not the empty line
// that closed it.
TEST(EventStream, CuttingBlocksAcrossChunks) {
  // The LF that comes next belongs to this CR. Counted as a line ending of its own, it would look
  // like an empty line and close the block too early.
  std::string buffer = "data: a\r";
  EXPECT_TRUE(drain_event_blocks(buffer, false).empty());
  EXPECT_EQ(buffer, "data: a\r");
  buffer += "\n\r\n";
  EXPECT_EQ(drain_event_blocks(buffer, false), std::vector<std::string>{"data: a\r\n"});
  EXPECT_TRUE(buffer.empty());

  // A final CR may be the first half of a CR LF, so it waits for the next chunk.
  buffer = "data: a\n\r";
  EXPECT_TRUE(drain_event_blocks(buffer, false).empty());
  buffer += "\n";
  EXPECT_EQ(drain_event_blocks(buffer, false), std::vector<std::string>{"data: a\n"});

  // Empty lines with no block before them give no empty blocks.
  buffer = "\n\n\ndata: b\n\ndata: c";
  EXPECT_EQ(drain_event_blocks(buffer, false), std::vector<std::string>{"data: b\n"});
  EXPECT_EQ(buffer, "data: c");
  EXPECT_EQ(flush_event_blocks(buffer), std::vector<std::string>{"data: c"});
  EXPECT_TRUE(buffer.empty());

  // At a flush no LF can follow any more, so the last CR counts as a full line ending and closes
  // the block.
  buffer = "data: x\r\r";
  EXPECT_EQ(flush_event_blocks(buffer), std::vector<std::string>{"data: x\r"});
  // What is left after the first block is only whitespace, and a flush drops it.
  buffer = "data: y\n\n \t\n";
  EXPECT_EQ(flush_event_blocks(buffer), std::vector<std::string>{"data: y\n"});
  EXPECT_TRUE(buffer.empty());

  // A multi-byte character split between chunks is joined before it is decoded.
  buffer = "data: \"\xC3";
  EXPECT_TRUE(drain_event_blocks(buffer, false).empty());
  buffer += "\xBC\"\n\n";
  EXPECT_EQ(drain_event_blocks(buffer, false), std::vector<std::string>{"data: \"\xC3\xBC\"\n"});
}

// Blocks of many kilobytes are cut as small ones are: what follows them, in the same piece
// or the next, is cut as before, and an ill-formed one is still decoded.
TEST(EventStream, CuttingLargeBlocks) {
  const std::string large = "data: \"" + std::string(200 * 1024, 'x') + "\"\n";
  const std::string ill_formed = "data: \"" + std::string(100 * 1024, 'y') + "\xFF\"\n";
  const std::string cr_ended = "event: e\r: " + std::string(9000, 'c') + "\rdata: \"" + std::string(100 * 1024, 'z') + "\"\r";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> blocks;
  };
  // In "ending in the next piece" the CR LF of the closing empty line is split, and its LF must
  // not leak into the next block. In "ill-formed" the single byte FF becomes the three bytes of
  // U+FFFD, so the block comes out two bytes longer than it went in.
  const Case cases[] = {
      {"alone", {large + "\n"}, {large}},
      {"followed in the same piece", {large + "\ndata: 1\n\ndata: 2\n\n"}, {large, "data: 1\n", "data: 2\n"}},
      {"ending in the next piece", {large + "\r", "\ndata: 3\n\n"}, {large, "data: 3\n"}},
      {"after a small block", {"data: 0\n\n" + large + "\n"}, {"data: 0\n", large}},
      {"followed by more than itself", {large + "\n" + large + "\n" + large + "\n"}, {large, large, large}},
      {"lines ended by CR alone", {cr_ended + "\r" + large + "\n"}, {cr_ended, large}},
      {"ill-formed", {ill_formed + "\n"},
       {"data: \"" + std::string(100 * 1024, 'y') + "\xEF\xBF\xBD\"\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventBlockCutter cutter;
    std::vector<std::string> blocks;
    for (const auto& piece : c.pieces) {
      for (auto& block : cutter.feed(piece)) blocks.push_back(std::move(block));
    }
    for (auto& block : cutter.finish()) blocks.push_back(std::move(block));
    EXPECT_EQ(blocks, c.blocks);
    // A tail or a lone line ending still held after the finish would show up here.
    EXPECT_EQ(cutter.pending_bytes(), 0U);
  }
}

TEST(EventStream, BlockFields) {
  // An empty event line does not erase the earlier name. Data loses its leading tabs and spaces
  // but keeps the trailing ones.
  const auto named = parse_event_block("event: first\nevent:\ndata:\t\t  {}  \n:comment\nid: 7\nretry: 1\n");
  EXPECT_EQ(named.event, "first");
  EXPECT_EQ(named.data, "{}  ");
  // A bare "data" counts as an empty data line, and data lines are joined by a newline, which
  // gives "\n1".
  const auto bare = parse_event_block("data\r\ndata:1");
  EXPECT_FALSE(bare.event.has_value());
  EXPECT_EQ(bare.data, "\n1");
  // Field names must match exactly, so a capital, a leading space or a byte order mark makes the
  // line an unknown field. The literal is split because the d and a of "data" are hex digits and
  // would be read as part of the \xBF escape.
  const auto ignored = parse_event_block(
      "Data: 1\n data: 2\nevent\n\xEF\xBB\xBF"
      "data: 3");
  EXPECT_EQ(ignored.data, "");
}

TEST(EventStream, EventsOfWholeBodies) {
  // The event name is added to an object that has no "event" key of its own; an array has no place
  // for it and stays as it is.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"event: response.completed\ndata: {\"a\":1}\n\n", {R"({"a":1,"event":"response.completed"})"}},
      {"event: x\ndata: {\"event\":\"own\"}\n\n", {R"({"event":"own"})"}},
      {"event: x\ndata: [1]\n\n", {"[1]"}},
      {"data: {\"a\":\ndata: 2}\n\n", {R"({"a":2})"}},
      {":only a comment\n\n", {}},
      {"data: [DONE]\n\n", {}},
      {"data: [done]\n\n", {"invalid_response"}},
      {"data: 1 2\n\n", {"invalid_response"}},
      {"data: 1\r\n\r\n: keep-alive\r\n\r\ndata: 2\r\n\r\ndata: {oops\r\n\r\ndata: 3\r\n\r\n", {"invalid_response"}},
      {"data: 1\r\n\r\ndata: 2", {"1", "2"}},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(events_of(body), expected);
  }
}

TEST(EventStream, SummaryOfTheLastEvent) {
  // Puts a completed event first, so a status taken from the wrong event would show as
  // "completed".
  const auto status_of = [](Json last) {
    return summarize_backend_events({Json{{"event", "response.completed"}}, std::move(last)})["status"];
  };
  EXPECT_EQ(status_of({{"type", "response.failed"}, {"data", {{"status", "x"}}}}), "failed");
  // A text in "event" hides the type, so "other" gives no status here; the number 5 below is
  // passed over and the type is used.
  EXPECT_EQ(status_of({{"event", "other"}, {"type", "response.completed"}}), nullptr);
  EXPECT_EQ(status_of({{"event", "other"}, {"type", "response.completed"}, {"payload", {{"status", "p"}}}}), "p");
  EXPECT_EQ(status_of({{"event", 5}, {"type", "response.completed"}}), "completed");
  // A null status in "data" still counts as found, so the payload is not tried.
  EXPECT_EQ(status_of({{"data", {{"status", nullptr}}}, {"payload", {{"status", "p"}}}}), nullptr);
  EXPECT_EQ(status_of({{"event", "tool_call.created"}}), "waiting_tool_result");
  EXPECT_EQ(status_of({{"type", "response.cancelled"}}), "cancelled");
  EXPECT_EQ(status_of({{"type", "delta"}}), nullptr);

  const auto summary =
      summarize_backend_events({Json{{"responseId", "r1"}},
                                Json{{"responseId", "r2"}, {"runId", "u"}, {"conversationId", "c"}, {"sequence", 4}}});
  EXPECT_EQ(summary.dump(),
            R"({"conversationId":"c","events":[{"responseId":"r1"},{"conversationId":"c","responseId":"r2",)"
            R"("runId":"u","sequence":4}],"id":"r2","responseId":"r2","runId":"u","sequence":4,"status":null})");
  // Without events the keys are all still there, with null values, so a reader need not test for
  // them.
  EXPECT_EQ(summarize_backend_events({}).dump(),
            R"({"conversationId":null,"events":[],"id":null,"responseId":null,"runId":null,"sequence":null,)"
            R"("status":null})");
  EXPECT_EQ(summarize_backend_events({Json::array({1})})["id"], nullptr);
}

TEST(EventStream, ContentTypeTest) {
  // Case and parameters are ignored, but a missing content type is refused.
  EXPECT_TRUE(require_event_stream("Text/Event-Stream; charset=UTF-8"));
  EXPECT_FALSE(require_event_stream("application/json"));
  EXPECT_FALSE(require_event_stream(std::nullopt));
}

}  // namespace
}  // namespace kiv
