/*
 * Runs post_backend_event_stream against a scripted server in the same process and checks both
 * things a caller gets: the events handed to the callback while the reply is open, and the one
 * summary or failure that ends the call. The fixture's run() sets the script, builds a client,
 * starts the stream and drives an io_context until the answer is in, then returns both as a
 * StreamRun. Tests vary the scripted chunks, the limits, the token and an optional helper thread
 * that acts while the stream is open.
 */
#include "backend/response_stream.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "backend/backend_test_config.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/run_to_completion.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::ScriptedReply;

using CancelChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// The channel is taken by value, so the coroutine frame holds a share of it and a wait that is
// still suspended keeps it alive.
asio::awaitable<void> receive_cancel(std::shared_ptr<CancelChannel> channel) {
  co_await channel->async_receive(asio::use_awaitable);
}

// A cancel that a test can fire from any thread.
class TestCancel {
 public:
  // One slot of buffer means a fire() that comes before anybody waits is kept and ends the next
  // wait at once.
  explicit TestCancel(asio::io_context& io) : channel_(std::make_shared<CancelChannel>(io.get_executor(), 1)) {}
  void fire() { channel_->try_send(asio::error_code{}, true); }
  StreamCancelWait wait() const {
    // The lambda copies the shared pointer instead of capturing this, so the stream may keep the
    // wait function after the TestCancel is gone.
    return [channel = channel_] { return receive_cancel(channel); };
  }

 private:
  std::shared_ptr<CancelChannel> channel_;
};

struct StreamRun {
  std::vector<Json> events;
  BackendReply reply;

  // The summary's JSON text, or the failure code.
  std::string outcome() const {
    // A failure is JSON text with a "code" member, so both kinds of ending come back as one string
    // that a test can compare.
    return reply ? reply->dump() : Json::parse(reply.error())["code"].get<std::string>();
  }
};

class ResponseStream : public ::testing::Test {
 protected:
  StreamRun run(const ScriptedReply& reply, ResponseStreamLimits limits = {}, std::optional<std::string> token = "tok",
                std::function<void(TestCancel&)> during = {}) {
    // The reply is captured by value and given to every request of the run.
    server_.set_script([reply](const auto&) { return reply; });
    auto client = build_backend_client(testing::signed_in_config(server_.base_url(), token));
    if (!client) throw std::runtime_error(client.error());
    asio::io_context io;
    TestCancel cancel(io);
    // StreamRun needs some reply from the start; this empty failure stands until the stream's
    // answer replaces it.
    StreamRun result{{}, std::unexpected(std::string())};
    std::mutex events_mutex;
    auto stream = post_backend_event_stream(
        *client, "/api/responses", Json{{"stream", true}},
        [&](const Json& event) {
          std::lock_guard lock(events_mutex);
          result.events.push_back(event);
        },
        cancel.wait(), limits);
    // Declared after cancel and therefore destroyed before it: the jthread joins while the
    // TestCancel it refers to still exists. Without a during function it holds no thread and joins
    // nothing.
    std::jthread helper;
    if (during) helper = std::jthread([&] { during(cancel); });
    result.reply = testing::run_to_completion(io, std::move(stream));
    // The stream's own thread may still hold the loop's work for a moment after the answer.
    io.restart();
    // A finished io_context returns from run() at once unless restart() came first. This second
    // run() lets the remaining work end before io, the mutex and the callback's other references
    // go out of scope.
    io.run();
    return result;
  }

  FakeBackend server_;
};

// Chunks need not match event blocks: a test may put two blocks into one chunk or cut one block
// across two.
ScriptedReply stream_of(std::vector<std::string> chunks, std::chrono::milliseconds gap = 0ms) {
  return {.content_type = "text/event-stream", .chunks = std::move(chunks), .chunk_gap = gap};
}

// Without events the summary still has all its keys. They stand in alphabetical order because the
// text is compared with dump() character by character.
constexpr const char* kNoEventsSummary =
    R"({"conversationId":null,"events":[],"id":null,"responseId":null,"runId":null,"sequence":null,"status":null})";

TEST_F(ResponseStream, EventsArriveInOrderAndTheSummaryFollowsTheLastOne) {
  const auto run_one = this->run(stream_of(
      {"event: response.created\ndata: {\"responseId\":\"r1\",\"runId\":\"u1\"}\n\n",
       "data: {\"delta\":\"hi\"}\n\n",
       "event: response.completed\ndata: {\"responseId\":\"r1\",\"conversationId\":\"c\",\"sequence\":4}\n\n",
       "data: [DONE]\n\n"}));
  ASSERT_EQ(run_one.events.size(), 3u);
  EXPECT_EQ(run_one.events[0], (Json{{"event", "response.created"}, {"responseId", "r1"}, {"runId", "u1"}}));
  EXPECT_EQ(run_one.events[1], (Json{{"delta", "hi"}}));
  ASSERT_TRUE(run_one.reply.has_value()) << run_one.reply.error();
  // The summary's ids come from the last event alone: runId is null although the first event
  // carried "u1". The status is the end of the event name response.completed, and [DONE] adds no
  // event, so four blocks give three.
  EXPECT_EQ(*run_one.reply, (Json{{"id", "r1"},
                                  {"responseId", "r1"},
                                  {"runId", nullptr},
                                  {"conversationId", "c"},
                                  {"sequence", 4},
                                  {"status", "completed"},
                                  {"events", run_one.events}}));
  const auto request = server_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/responses");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.body, R"({"stream":true})");
}

TEST_F(ResponseStream, RepliesThatAreNotStreamsOrEndEarly) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string outcome;
    // Counts callback calls, not entries in the summary. The text/plain body shows the difference:
    // its summary lists one event, yet the callback was never called.
    std::size_t events;
  };
  const Case cases[] = {
      {"only [DONE]", stream_of({"data: [DONE]\n\n"}), kNoEventsSummary, 0},
      {"no events", stream_of({": just a comment\n\n"}), kNoEventsSummary, 0},
      {"final block without its empty line", stream_of({"data: {\"n\":1}\n\n", "data: {\"n\":2}"}),
       R"({"conversationId":null,"events":[{"n":1},{"n":2}],"id":null,"responseId":null,"runId":null,)"
       R"("sequence":null,"status":null})",
       2},
      {"JSON body", {.body = R"({"ok":true})"}, R"({"ok":true})", 0},
      {"data: body without the stream type",
       {.body = "data: {\"n\":1}\n\n", .content_type = "text/plain"},
       R"({"conversationId":null,"events":[{"n":1}],"id":null,"responseId":null,"runId":null,)"
       R"("sequence":null,"status":null})",
       0},
      {"blank body", {.body = "  \n", .content_type = "text/plain"}, "null", 0},
      {"capitals and a charset", stream_of({"data: 1\n\n"}), "", 1},
      {"500 with its envelope", {.status = 500, .body = R"({"error":{"code":"model_down"}})"}, "model_down", 0},
      {"invalid block after two events", stream_of({"data: {\"n\":1}\n\ndata: {\"n\":2}\n\n", "data: {oops\n\n"}),
       "invalid_response", 2},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The stream type must be recognised in any letter case and with parameters after it; the one
    // event proves that it was.
    if (c.name == "capitals and a charset") c.reply.content_type = "TEXT/Event-Stream; charset=UTF-8";
    const auto result = run(c.reply);
    if (!c.outcome.empty()) {
      EXPECT_EQ(result.outcome(), c.outcome);
    }
    EXPECT_EQ(result.events.size(), c.events);
  }
}

TEST_F(ResponseStream, ABlankTokenSendsNothing) {
  // A token of spaces counts as no token, so the 401 is made on the client's side and the server
  // sees no request.
  const auto result = run(stream_of({"data: 1\n\n"}), {}, "  ");
  EXPECT_EQ(result.outcome(), "auth_required");
  EXPECT_EQ(Json::parse(result.reply.error())["status"], 401);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ResponseStream, OpenBodyAndIdleLimits) {
  // With all three limits equal, the shape of the reply decides which one ends the run: no answer
  // at all, a JSON body with 400 ms between its pieces, or a stream that falls silent after one
  // event.
  const ResponseStreamLimits short_limits{.open = 150ms, .body = 150ms, .idle = 150ms};
  EXPECT_EQ(run({.never_answer = true}, short_limits).outcome(), "stream_open_timeout");
  EXPECT_EQ(run({.body = "{", .content_type = "application/json", .chunks = {"\"a\":", "1}"}, .chunk_gap = 400ms},
                short_limits)
                .outcome(),
            "response_timeout");
  const auto silent = run({.content_type = "text/event-stream", .chunks = {"data: 1\n\n"}, .stall_body = true},
                          short_limits);
  EXPECT_EQ(silent.outcome(), "stream_idle_timeout");
  EXPECT_EQ(silent.events, std::vector<Json>{1});
  EXPECT_TRUE(Json::parse(silent.reply.error())["retryable"].get<bool>());
  // A piece just inside the idle limit, again and again, keeps the stream open well past
  // several limits.
  const ResponseStreamLimits idle_limit{.idle = 250ms};
  // Eight pieces with 100 ms between them take about 700 ms, nearly three idle limits of 250 ms,
  // while no single gap reaches the limit.
  const auto kept = run(stream_of(std::vector<std::string>(8, "data: 2\n\n"), 100ms), idle_limit);
  ASSERT_TRUE(kept.reply.has_value()) << kept.reply.error();
  EXPECT_EQ(kept.events.size(), 8u);
}

TEST_F(ResponseStream, ACancelWakesTheWaitAndClosesTheConnection) {
  const auto started = std::chrono::steady_clock::now();
  const auto result =
      run({.content_type = "text/event-stream", .chunks = {"data: 1\n\n"}, .stall_body = true}, {}, "tok",
          [&](TestCancel& cancel) {
            server_.wait_for_requests(1);
            // The request alone does not mean that the first event has arrived. The pause gives it
            // time, since the test expects that event to be kept despite the cancel.
            std::this_thread::sleep_for(200ms);
            cancel.fire();
          });
  EXPECT_EQ(result.outcome(), "stream_cancelled");
  EXPECT_FALSE(Json::parse(result.reply.error())["retryable"].get<bool>());
  EXPECT_EQ(result.events, std::vector<Json>{1});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // far below the 1 s poll slice times idle
  EXPECT_TRUE(server_.wait_for_closed_connections(1, 5s));
}

TEST_F(ResponseStream, ABlockSplitAtAnyByteGivesTheSameEvent) {
  // CRLF line ends and a two-byte character make the awkward cuts part of the loop: between \r and
  // \n, inside the empty line, and between \xC3 and \xBC.
  const std::string block = "event: response.output\r\ndata: {\"text\":\"\xC3\xBC\"}\r\n\r\n";
  const Json expected = {{"event", "response.output"}, {"text", "\xC3\xBC"}};
  // Running from 1 to size - 1 keeps both halves non-empty.
  for (std::size_t at = 1; at < block.size(); ++at) {
    SCOPED_TRACE(at);
    const auto result = run(stream_of({block.substr(0, at), block.substr(at)}, 5ms));
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_EQ(result.events, std::vector<Json>{expected});
  }
}

}  // namespace
}  // namespace kiv
