/*
 * Issues the page's commands against a started session: claiming, beginning, reporting on and
 * settling client tools, answering questions and token refreshes, and committing the dock. A
 * sidecar event first creates the request, a claim then yields an epoch, and later commands
 * present that epoch to show that they still own it. `take_lines` removes what was written to the
 * sidecar so far, so tests call it before the step whose output they compare. Rasterizations and
 * token refreshes go to an in-process waiter, which has to be registered under the request's key
 * before the page's result arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/host_replies.hpp"
#include "harness/pending_ui_requests.hpp"
#include "harness_command_fixture.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;
class ClientCommands : public testing::HarnessCommandTest {
 protected:
  // What the waiting side of a page waiter received (null when its sender was dropped).
  Json received(PendingUiReceiver& receiver) {
    // Blocks until something is delivered or the sender is gone. A dropped sender becomes the
    // string "dropped", which keeps it distinct from a delivered JSON null.
    auto value = asio::co_spawn(app_.executor(), receiver.receive(), asio::use_future).get();
    return value ? *value : Json("dropped");
  }
};

Json claim_args(const std::string& request, const std::string& instance) {
  return {{"sessionId", "s"}, {"generation", 1}, {"requestId", request}, {"clientInstanceId", instance}};
}
// Generation 1 is the session's first start. A claim names the page instance, while the commands
// after it name the epoch that the claim returned.
Json epoch_args(const std::string& request, std::uint64_t epoch) {
  return {{"sessionId", "s"}, {"generation", 1}, {"requestId", request}, {"claimEpoch", epoch}};
}

TEST_F(ClientCommands, HostSessionClientRoundTripAndAbandonAfterReload) {
  start({{"toolExecution", "host"}});
  // The run id belongs to the event's envelope, not to its payload; the forwarded progress has to
  // carry it further down.
  ASSERT_TRUE(sidecar_event("tool.invoke", {{"requestId", "r"}, {"toolName", "t"}, {"target", "client"}},
                            {{"runId", "run"}}));
  const auto claimed = call("harness_claim_client_tool", claim_args("r", "page-1"));
  ASSERT_TRUE(claimed);
  // The first claim of a request has epoch 1, the number the rest of this test passes along.
  EXPECT_EQ((*claimed)["claimEpoch"], 1);
  EXPECT_EQ((*claimed)["status"], "claimed");
  EXPECT_EQ(outcome("harness_begin_client_tool", epoch_args("r", 1)), "null");
  Json progress = epoch_args("r", 1);
  progress["event"] = {{"type", "tool.progress"}, {"callId", "r"}, {"progress", 1}, {"phase", "generating"}};
  EXPECT_EQ(outcome("harness_client_tool_progress", progress), "null");
  // Activity events of the run can arrive around it; the progress is found by its type.
  const auto events = shell_->harness_events();
  const auto forwarded = std::ranges::find(events, Json("client_tool.progress"), [](const Json& e) { return e.value("type", Json()); });
  ASSERT_NE(forwarded, events.end());
  EXPECT_EQ((*forwarded)["runId"], "run");
  EXPECT_EQ((*forwarded)["payload"]["event"], progress["event"]);

  // Empties the record so that the comparison below sees nothing but the line written for the
  // result.
  take_lines();
  Json result = epoch_args("r", 1);
  result["phase"] = "execute";
  result["output"] = {{"ok", true}};
  EXPECT_EQ(outcome("harness_client_tool_result", result), "null");
  // With host execution the line is marked `hostResult` and omits the epoch and the phase, which
  // matter between page and host.
  EXPECT_EQ(take_lines(), (std::vector<Json>{{{"generation", 1}, {"hostResult", true}, {"output", {{"ok", true}}},
                                              {"requestId", "r"}, {"sessionId", "s"}, {"type", "tool.result"}}}));
  EXPECT_EQ(request("r").status, "done");
  EXPECT_EQ(outcome("harness_client_tool_result", result), "null") << "the same output again is dropped silently";
  EXPECT_TRUE(take_lines().empty());

  // A page that reloaded while the commit ran releases it without knowing the epoch.
  ASSERT_TRUE(sidecar_event("tool.invoke", {{"requestId", "q"}, {"toolName", "t"}, {"target", "client"}}));
  ASSERT_TRUE(call("harness_claim_client_tool", claim_args("q", "page-1")));
  EXPECT_EQ(outcome("harness_begin_client_tool", epoch_args("q", 1)), "null");
  // The tool had already begun, so nobody can tell whether it took effect. The request is settled
  // as done with the outcome "unknown" instead of being offered for another claim.
  EXPECT_EQ(outcome("harness_abandon_client_tool", {{"sessionId", "s"}, {"generation", 1}, {"requestId", "q"}}),
            "null");
  const auto abandoned = take_lines();
  ASSERT_EQ(abandoned.size(), 1U);
  EXPECT_EQ(abandoned[0]["output"]["error"]["code"], "CLIENT_TOOL_OUTCOME_UNKNOWN");
  EXPECT_EQ(request("q").status, "done");
  EXPECT_EQ(request("q").outcome, "unknown");
}

TEST_F(ClientCommands, PageRunAnswer) {
  start();
  // The agent's question: a request the sidecar turns into one awaiting the user's answer.
  ASSERT_TRUE(sidecar_event("tool.invoke", {{"requestId", "a"}, {"toolName", "ask"}}));
  ASSERT_TRUE(sidecar_event("request_user_input", {{"requestId", "a"}, {"question", "Go?"}}));
  ASSERT_TRUE(call("harness_claim_client_tool", claim_args("a", "page-1")));
  take_lines();
  Json args = epoch_args("a", 1);
  args["phase"] = "approval";
  args["output"] = {{"answer", "yes"}};
  // A wrong phase is refused without using up the claim: the same epoch succeeds at the end of
  // this test.
  EXPECT_EQ(outcome("harness_client_tool_result", args), "Unsupported client tool phase");
  args["phase"] = "answer";
  // A blank answer, a number, a missing key and an output that is not an object get the same
  // error, and the request stays open after each.
  for (const Json& output : {Json{{"answer", " \n "}}, Json{{"answer", 5}}, Json::object(), Json("yes")}) {
    args["output"] = output;
    EXPECT_EQ(outcome("harness_client_tool_result", args), "Invalid client tool answer") << output.dump();
  }
  // Blanks matter for the emptiness check alone; the text is sent on with its surrounding spaces.
  // This line does carry the claim's epoch, unlike a host result.
  args["output"] = {{"answer", " yes "}};
  EXPECT_EQ(outcome("harness_client_tool_result", args), "null");
  EXPECT_EQ(take_lines(), (std::vector<Json>{{{"answer", " yes "}, {"claimEpoch", 1}, {"generation", 1},
                                              {"requestId", "a"}, {"sessionId", "s"}, {"type", "answer"}}}));
  EXPECT_EQ(request("a").status, "done");
}

TEST_F(ClientCommands, RasterizationHandsTheOutputToTheWaitingUploader) {
  start({{"toolExecution", "host"}});
  ASSERT_TRUE(sidecar_event("tool.invoke", {{"requestId", "m"}, {"toolName", "image"}, {"target", "server"}}));
  {
    // The host state is changed directly here, so the test takes its lock itself. The block
    // releases it before the next command is issued.
    std::lock_guard host(state().host_mutex);
    ASSERT_TRUE(request_reference_rasterization(state().host, "s", "m", {{"path", "a.svg"}}));
  }
  // The waiter goes into the map under session and request id, which is how the result command
  // finds it. The receiver stays here to play the uploader.
  auto [waiter, receiver] = make_pending_ui_request(app_.executor());
  state().pending_ui_requests.insert({"s", "m"}, std::move(waiter));
  const auto claimed = call("harness_claim_client_tool", claim_args("m", "page-1"));
  ASSERT_TRUE(claimed);
  Json args = epoch_args("m", (*claimed)["claimEpoch"]);
  args["phase"] = "rasterize_image_references";
  args["output"] = {{"bytes", {1, 2}}};
  take_lines();
  EXPECT_EQ(outcome("harness_client_tool_result", args), "null");
  EXPECT_EQ(received(receiver), (Json{{"bytes", {1, 2}}}));
  // The output went to the waiter, so the sidecar is told nothing.
  EXPECT_TRUE(take_lines().empty());
  // The first delivery used up the claim, so the same epoch is stale now.
  EXPECT_EQ(outcome("harness_client_tool_result", args), "Stale rasterization claim");

  // Settled, but the uploader stopped waiting: the request stays settled.
  {
    std::lock_guard host(state().host_mutex);
    ASSERT_TRUE(request_reference_rasterization(state().host, "s", "m", Json::object()));
  }
  const auto again = call("harness_claim_client_tool", claim_args("m", "page-1"));
  ASSERT_TRUE(again);
  // A new rasterization needs a new claim, and its epoch is taken from the reply because the old
  // one no longer counts.
  args["claimEpoch"] = (*again)["claimEpoch"];
  {
    // The receiver dies at the end of this block while its sender stays in the map, which is how
    // an uploader that gave up looks to the command.
    auto [gone, gone_receiver] = make_pending_ui_request(app_.executor());
    state().pending_ui_requests.insert({"s", "m"}, std::move(gone));
  }
  EXPECT_EQ(outcome("harness_client_tool_result", args), "Rasterization no longer pending");
  // The request has left the rasterization phase even though the delivery failed, so the page
  // isn't asked to do the work again.
  EXPECT_EQ(request("m").phase, "preparing");
}

TEST_F(ClientCommands, ControlResultAnswersTheTokenRefreshWaiter) {
  start({{"sessionToken", "old"}});
  struct Case {
    Json output;
    Json delivered;
  };
  // A blank token is delivered as null: the waiter is woken at once, without a usable token, and
  // need not wait for its time to run out.
  const std::vector<Case> cases = {
      {{{"sessionToken", "new"}}, {{"sessionToken", "new"}}},
      {{{"sessionToken", "  "}}, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "host-auth-" + std::to_string(++n);
    {
      std::lock_guard host(state().host_mutex);
      const Json host_event = {{"sessionId", "s"}, {"generation", 1}, {"payload", {{"requestId", "x"}}}};
      // The control has to be pending in the host state and have a waiter in the map, both under
      // the same id. A new id for each case keeps the two exchanges apart.
      ASSERT_TRUE(request_host_auth_refresh(state().host, host_event, id));
    }
    auto [waiter, receiver] = make_pending_ui_request(app_.executor());
    state().pending_ui_controls.insert({"s", id}, std::move(waiter));
    // The command succeeds in both cases; whether the token was usable shows in what the waiter
    // receives.
    EXPECT_EQ(outcome("harness_control_result",
                      {{"sessionId", "s"}, {"generation", 1}, {"controlId", id}, {"output", c.output}}),
              "null");
    EXPECT_EQ(received(receiver), c.delivered) << c.output.dump();
  }
  const auto written = take_lines();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back()["type"], "host.control.result");
}

// Its members are public, and `state` is re-exported, because the case lambdas below work through
// a `DockCommit&`. A test body belongs to a derived class, which may not use protected members
// through a reference to its base.
class DockCommit : public testing::HarnessCommandTest {
 public:
  using testing::HarnessCommandTest::state;

  void SetUp() override {
    start({{"toolExecution", "host"}, {"accountId", "acc"}});
    invoke_dock("d");
  }
  void invoke_dock(const std::string& id, const std::string& tool = "dock_button") {
    // Each request is claimed right away and for the first time, which is what lets `args` assume
    // epoch 1.
    ASSERT_TRUE(sidecar_event("tool.invoke", {{"requestId", id}, {"toolName", tool}, {"target", "client"}},
                              {{"runId", "run-" + id}}));
    ASSERT_TRUE(call("harness_claim_client_tool", claim_args(id, "page")));
  }
  Json args(const std::string& id, std::optional<std::string> expected, const std::string& account = "acc") {
    Json a = epoch_args(id, 1);
    a["accountId"] = account;
    a["content"] = R"({"buttons":[1]})";
    // Without a value the key is left out entirely, which is a case of its own in the refusals
    // below. The extra `page` field in the output makes the page's own output recognizable in the
    // line sent.
    if (expected) a["expected"] = *expected;
    a["output"] = {{"ok", true}, {"page", 1}};
    return a;
  }
  fs::path dock_file() { return home_.root() / "home/.kiv-files/accounts/acc/dock.json"; }
  // A file that can't be opened reads as an empty string, so the comparison before and after a
  // refusal also works when no dock has been written.
  std::string dock_text() {
    std::ifstream in(dock_file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DockCommit, SuccessWritesTheDockAnnouncesItAndSendsThePagesOutput) {
  take_lines();
  // "{}\n" is accepted as the expected text of a dock that this test has not written yet. The
  // answer is the stored content as a JSON string, hence the escaped quotes.
  EXPECT_EQ(outcome("harness_commit_dock", args("d", "{}\n")), R"("{\"buttons\":[1]}")");
  EXPECT_EQ(dock_text(), R"({"buttons":[1]})");
  bool announced = false;
  // Other changes may be announced as well, so one matching event among them is enough.
  for (const Json& payload : shell_->harness_events("kiv-memory-changed")) {
    announced |= payload == Json{{"accountId", "acc"}, {"name", "dock"}};
  }
  EXPECT_TRUE(announced);
  const auto written = take_lines();
  ASSERT_EQ(written.size(), 1U);
  EXPECT_EQ(written[0]["output"], (Json{{"ok", true}, {"page", 1}}));
  EXPECT_EQ(written[0]["hostResult"], true);
  EXPECT_EQ(request("d").status, "done");
}

TEST_F(DockCommit, RefusalsAndUnconfirmedWrites) {
  struct Case {
    const char* name;
    const char* tool;
    std::function<Json(DockCommit&, const std::string&)> args;
    std::string outcome;
    // Tells the two kinds of refusal apart: true means that the request is also settled with a
    // failure line to the sidecar, false that nothing is written and the page's claim stands.
    bool failure_line;
  };
  const std::vector<Case> cases = {
      {"other account", "dock_button", [](DockCommit& t, const std::string& id) { return t.args(id, "{}\n", "other"); },
       "Dock account changed", false},
      {"stale expected", "dock_button", [](DockCommit& t, const std::string& id) { return t.args(id, "old"); },
       "Dock changed before commit", true},
      {"absent expected", "dock_button",
       [](DockCommit& t, const std::string& id) { return t.args(id, std::nullopt); }, "Dock changed before commit",
       true},
      {"cancelled run", "dock_button",
       [](DockCommit& t, const std::string& id) {
         // Cancels while the arguments are built, which is after the claim and just before the
         // commit. The expected text is the matching one, so the cancellation alone explains the
         // refusal.
         t.state().runs->cancel_run("run-" + id);
         return t.args(id, "{}\n");
       },
       "Dock operation cancelled", true},
      {"not a Dock request", "other_tool", [](DockCommit& t, const std::string& id) { return t.args(id, "{}\n"); },
       "Not a Dock mutation", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate request for each case, because some refusals settle theirs and it could not serve
    // the next one.
    const std::string id = "case" + std::to_string(++n);
    invoke_dock(id, c.tool);
    take_lines();
    const std::string before = dock_text();
    EXPECT_EQ(outcome("harness_commit_dock", c.args(*this, id)), c.outcome) << c.name;
    EXPECT_EQ(dock_text(), before) << c.name;
    const auto written = take_lines();
    if (c.failure_line) {
      ASSERT_EQ(written.size(), 1U) << c.name;
      EXPECT_EQ(written[0]["output"]["error"]["code"], "DOCK_WRITE_FAILED") << c.name;
      // A failed commit is reported as "unknown", so the agent can't take it as proof that nothing
      // was written, even though the file is unchanged in these cases.
      EXPECT_EQ(written[0]["output"]["execution"]["outcome"], "unknown") << c.name;
    } else {
      EXPECT_TRUE(written.empty()) << c.name;
      EXPECT_EQ(request(id).status, "claimed") << c.name;
    }
  }
}

}  // namespace
}  // namespace kiv
