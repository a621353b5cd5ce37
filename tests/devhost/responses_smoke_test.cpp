/*
 * Checks the responses smoke command: the host posts a streaming request to the fake server,
 * forwards each server event to the page tagged with a run id, and answers with a summary when the
 * stream ends. The tests see both sides, reading forwarded events from the host's event stream and
 * the sent request from the fake. Streams that stall stay open until the test cancels them by run
 * id, which it learns from a forwarded event.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "devhost/dev_host_calls.hpp"
#include "fakes/kiv_server/fake_kiv_server.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::ScriptedReply;

constexpr const char* kEvent = "kiv-backend-response-event";

// The responses smoke run by kiv_dev_host against the fake Kiv-Server, its page events
// read from the host's event stream.
class ResponsesSmoke : public ::testing::Test {
 protected:
  // The event reader is set up before any test body runs, so a smoke cannot send its first event
  // unseen.
  void SetUp() override {
    host_.read_banner();
    events_ = std::make_unique<testing::DevHostEvents>(host_);
  }
  // Ends the reader while the host it listens to is still there.
  void TearDown() override { events_.reset(); }

  // The spaces around install-1 let the first test check that the value is trimmed before it is
  // sent.
  Json config(std::string token = "tok") const {
    return {{"baseUrl", server_.base_url()},
            {"installationId", " install-1 "},
            {"modelId", "model-1"},
            {"authorizationToken", token}};
  }

  // The command answers only after its stream ends, so it runs on its own thread and leaves the
  // test free to cancel it. The future of std::async waits in its destructor, so a stalled stream
  // must be cancelled before its future goes out of scope.
  std::future<Json> start_smoke() {
    return std::async(std::launch::async, [this] {
      return testing::invoke_command(host_, "backend_responses_smoke", {{"config", config()}});
    });
  }

  Json cancel(const std::string& id) {
    const Json answer = testing::invoke_command(host_, "cancel_agent_run", {{"localRunId", id}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["value"];
  }

  testing::ScopedTempHome home_;
  testing::DevHostProcess host_;
  FakeBackend server_;
  std::unique_ptr<testing::DevHostEvents> events_;
};

TEST_F(ResponsesSmoke, ForwardsEachEventWithItsRunIdAndAnswersTheSummary) {
  server_.set_script([](const auto&) {
    return ScriptedReply{.content_type = "text/event-stream",
                         .chunks = {"event: response.created\ndata: {\"responseId\":\"r1\"}\n\n",
                                    "data: {\"delta\":\"Reachable.\"}\n\n",
                                    "event: response.completed\ndata: {\"responseId\":\"r1\",\"runId\":\"u\"}\n\n",
                                    "data: [DONE]\n\n"},
                         .chunk_gap = 20ms};
  });
  const Json answer = start_smoke().get();
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json summary = answer["value"];
  EXPECT_EQ(summary["status"], "completed");
  EXPECT_EQ(summary["id"], "r1");
  EXPECT_EQ(summary["runId"], "u");
  // Four chunks were served, but [DONE] is not counted as an event, which leaves three.
  ASSERT_EQ(summary["events"].size(), 3u);

  // The events travel apart from the command's answer and may arrive after it, hence the wait.
  ASSERT_TRUE(events_->wait_for(kEvent, 3));
  const auto forwarded = events_->named(kEvent);
  const auto run_id = forwarded[0]["localRunId"].get<std::string>();
  EXPECT_TRUE(std::regex_match(run_id, std::regex("gtk-responses-smoke-[1-9][0-9]*"))) << run_id;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(forwarded[i], (Json{{"localRunId", run_id}, {"event", summary["events"][i]}}));
  }

  const auto request = server_.requests().back();
  EXPECT_EQ(request.path, "/api/responses");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  const Json body = Json::parse(request.body);
  EXPECT_EQ(body,
            (Json{{"input",
                   "Kiv diagnostics smoke. Reply with one concise sentence confirming the Responses API is reachable."},
                  {"instructions", "You are Kiv diagnostics. Do not call tools. Reply briefly."},
                  {"localRunId", run_id},
                  {"metadata",
                   {{"client", "kiv-gtk-react"},
                    {"installationId", "install-1"},
                    {"localRunId", run_id},
                    {"source", "gtk_desktop_responses_smoke"}}},
                  {"model", "model-1"},
                  {"modelId", "model-1"},
                  {"stream", true}}));
  // Dumping the parsed body must give the same bytes, so the host has to send the compact form
  // with the same key order.
  EXPECT_EQ(request.body, body.dump());
}

// A token of one space counts as no token, and the command is refused before any request goes out.
TEST_F(ResponsesSmoke, ABlankTokenSendsNothing) {
  const Json answer = testing::invoke_command(host_, "backend_responses_smoke", {{"config", config(" ")}});
  ASSERT_EQ(answer["ok"], false);
  EXPECT_EQ(Json::parse(answer["error"].get<std::string>())["code"], "auth_required");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ResponsesSmoke, CancelStopsAWaitingStreamAndClosesItsConnection) {
  server_.set_script([](const auto&) {
    return ScriptedReply{
        .content_type = "text/event-stream", .chunks = {"data: {\"step\":1}\n\n"}, .stall_body = true};
  });
  auto smoke = start_smoke();
  // The first event proves that the stream is open and waiting; cancelling earlier could find
  // nothing to stop.
  ASSERT_TRUE(events_->wait_for(kEvent, 1));
  const auto run_id = events_->named(kEvent)[0]["localRunId"].get<std::string>();

  const Json cancelled = cancel(run_id);
  EXPECT_EQ(cancelled["backendStreams"], 1);
  EXPECT_EQ(cancelled["localRunId"], run_id);
  ASSERT_EQ(smoke.wait_for(10s), std::future_status::ready);
  const Json answer = smoke.get();
  ASSERT_EQ(answer["ok"], false);
  EXPECT_EQ(Json::parse(answer["error"].get<std::string>()),
            (Json{{"code", "stream_cancelled"},
                  {"marker", "kiv_backend_command_error_v1"},
                  {"message", "Kiv-Server response stream was cancelled."},
                  {"retryable", false},
                  {"status", nullptr}}));
  // Answering the command is not enough: the connection to the server has to close as well.
  EXPECT_TRUE(server_.wait_for_closed_connections(1, 10s));
  // A stopped run is no longer counted, so cancelling it again finds no stream.
  EXPECT_EQ(cancel(run_id)["backendStreams"], 0);
}

TEST_F(ResponsesSmoke, WaitingStreamsLeaveTheWorkerPoolFree) {
  constexpr std::size_t kStreams = 8;
  server_.set_script([](const auto&) {
    return ScriptedReply{.content_type = "text/event-stream", .chunks = {"data: {}\n\n"}, .stall_body = true};
  });
  std::vector<std::future<Json>> smokes;
  for (std::size_t i = 0; i < kStreams; ++i) smokes.push_back(start_smoke());
  // Each stream serves one event and then stalls, so eight events mean that all eight are waiting
  // at once.
  ASSERT_TRUE(events_->wait_for(kEvent, kStreams));

  // More waiting streams than workers, and a command of the worker pool still answers.
  const Json session = testing::invoke_command(host_, "load_kiv_session", Json::object());
  EXPECT_EQ(session["ok"], true) << session.dump();

  std::set<std::string> ids;
  for (const auto& event : events_->named(kEvent)) ids.insert(event["localRunId"].get<std::string>());
  std::uint64_t stopped = 0;
  for (const auto& id : ids) stopped += cancel(id)["backendStreams"].get<std::uint64_t>();
  EXPECT_EQ(stopped, kStreams);
  for (auto& smoke : smokes) {
    ASSERT_EQ(smoke.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(Json::parse(smoke.get()["error"].get<std::string>())["code"], "stream_cancelled");
  }
  EXPECT_TRUE(server_.wait_for_closed_connections(kStreams, 10s));
}

}  // namespace
}  // namespace kiv
