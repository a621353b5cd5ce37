/*
 * Feeds sidecar events into a scripted host and checks whether they are admitted and what they
 * change. An event has to match the sidecar epoch, a known session and its current generation
 * before its type is looked at. An admitted one is returned for the page, sometimes under another
 * type, and a dropped one returns nothing. Requests, turns, controls and states build up in the
 * session, so the tests with a shared script depend on the order of their steps.
 */
#include "harness/host_ingest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_script.hpp"

namespace kiv {
namespace {

using testing::HostScript;

TEST(HostIngest, AdmissionTable) {
  // epoch_shift is added to the host's own epoch, so 1 stands for an event from another sidecar
  // run.
  struct Case {
    const char* name;
    std::function<Json(HostScript&)> generation;
    std::uint64_t epoch_shift;
    const char* session;
    bool admitted;
  };
  auto current = [](HostScript& s) { return Json(s.generation("s")); };
  // The float row sends 2.0, equal in value to the current generation, and is still dropped: the
  // type has to be an integer as well.
  const std::vector<Case> cases = {
      {"current", current, 0, "s", true},
      {"foreign epoch", current, 1, "s", false},
      {"unknown session", current, 0, "other", false},
      {"float generation", [](HostScript& s) { return Json(static_cast<double>(s.generation("s"))); }, 0, "s", false},
      {"negative generation", [](HostScript&) { return Json(-1); }, 0, "s", false},
      {"stale generation", [](HostScript& s) { return Json(s.generation("s") - 1); }, 0, "s", false},
      {"missing generation", [](HostScript&) { return Json(); }, 0, "s", false},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    script.start("s");  // generation 2, so 1 is stale
    Json event = {{"sessionId", c.session}, {"type", "usage"}, {"payload", Json::object()}};
    // A null from the row means that the event carries no generation key, which is not the same as
    // sending null.
    if (Json g = c.generation(script); !g.is_null()) event["generation"] = g;
    const auto result = ingest_sidecar_event(script.host, event, script.host.sidecar_epoch + c.epoch_shift);
    EXPECT_EQ(result.has_value(), c.admitted) << c.name;
    // An admitted event takes the next sequence number and a dropped one takes none, so the page
    // sees no gap.
    EXPECT_EQ(script.session("s").last_sequence, c.admitted ? 1U : 0U) << c.name;
  }
}

TEST(HostIngest, ToolInvokeCreatesRequestWithDefaultsAndHostDeadline) {
  struct Case {
    Json payload;
    Json extra;
    std::uint64_t deadline_offset;  // from now, or absolute when payload has deadlineAt
    std::string cancellation_run_id;
  };
  // Without a deadline of its own, a request gets 630000 when its target is core, server or
  // runtime, and 120000 otherwise. Targets are matched by case, so "Core" gets the shorter one.
  // The cancellation run is the event's run or empty, and becomes "background-r" when background
  // is the boolean true; the text "yes" does not count.
  const std::vector<Case> cases = {
      {{{"target", "client"}}, {{"runId", "run1"}}, 120000, "run1"},
      {Json::object(), Json::object(), 120000, ""},
      {{{"target", "core"}}, {{"runId", "run1"}}, 630000, "run1"},
      {{{"target", "server"}}, Json::object(), 630000, ""},
      {{{"target", "runtime"}, {"background", true}}, {{"runId", "run1"}}, 630000, "background-r"},
      {{{"target", "Core"}}, Json::object(), 120000, ""},
      {{{"background", "yes"}}, {{"runId", "run1"}}, 120000, "run1"},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    ASSERT_TRUE(script.invoke("s", "r", c.payload, c.extra)) << c.payload.dump();
    const HarnessRequest& request = script.request("s", "r");
    EXPECT_EQ(request.deadline_at, script.now + c.deadline_offset) << c.payload.dump();
    EXPECT_EQ(request.cancellation_run_id, c.cancellation_run_id) << c.payload.dump();
  }
  HostScript script;
  script.start("s");
  // A deadline in the payload is taken as an absolute time, even one long past. The plan revision
  // 2.0 is a float and the question is plain text, so neither is stored.
  ASSERT_TRUE(script.invoke("s", "r", {{"deadlineAt", 5}, {"planRevision", 2.0}, {"question", "q"}}));
  const HarnessRequest& request = script.request("s", "r");
  EXPECT_EQ(request.deadline_at, 5U);
  EXPECT_EQ(request.phase, "execute");
  EXPECT_FALSE(request.plan_revision);
  EXPECT_FALSE(request.question);
  const Json json = serialize_harness_request(request);
  EXPECT_EQ(json.size(), 21U);
  // Fields without a value are written as null and not left out, so the page can rely on the same
  // keys in all requests.
  EXPECT_EQ(json.dump(),
            R"({"arguments":null,"attachmentIds":[],"background":false,"billingTurnId":null,"cancellationRunId":"",)"
            R"("claimEpoch":0,"clientInstanceId":null,"deadlineAt":5,"jobId":null,"nativeCommit":false,)"
            R"("outcome":null,"phase":"execute","planRevision":null,"progress":null,"question":null,)"
            R"("requestId":"r","runId":null,"status":"pending","target":null,"toolName":"some_tool",)"
            R"("toolUseId":null})");
}

TEST(HostIngest, ToolInvokeDropTable) {
  HostScript script;
  script.start("s");
  ASSERT_TRUE(script.invoke("s", "taken"));
  struct Case {
    Json payload;
    bool admitted;
  };
  // An ID may have 200 characters but not 201, and must be text, not empty and not in use. The
  // kiv_hook_context row has no ID at all: it is passed on without becoming a request.
  const std::vector<Case> cases = {
      {{{"requestId", std::string(201, 'a')}, {"toolName", "t"}}, false},
      {{{"requestId", std::string(200, 'a')}, {"toolName", "t"}}, true},
      {{{"requestId", ""}, {"toolName", "t"}}, false},
      {{{"requestId", "taken"}, {"toolName", "t"}}, false},
      {{{"requestId", "x"}, {"toolName", 3}}, false},
      {{{"requestId", 4}, {"toolName", "t"}}, false},
      {{{"toolName", "kiv_hook_context"}}, true},
  };
  for (const auto& c : cases) {
    // Measured anew for each row, because accepted rows leave their requests in the shared
    // session.
    const std::size_t before = script.session("s").requests.size();
    EXPECT_EQ(script.event("s", "tool.invoke", c.payload).has_value(), c.admitted) << c.payload.dump();
    const bool creates = c.admitted && c.payload["toolName"] != "kiv_hook_context";
    EXPECT_EQ(script.session("s").requests.size(), before + (creates ? 1 : 0)) << c.payload.dump();
  }
}

TEST(HostIngest, ClientInvokeReachesPageAsRequestRecord) {
  HostScript script;
  script.start("s");
  const auto published = script.invoke("s", "r", {{"target", "client"}, {"phase", "approval"}, {"arguments", 1}});
  ASSERT_TRUE(published);
  // A client invoke reaches the page under another type, with the stored request as its payload.
  // The approval phase makes it start as "awaiting_answer" instead of "pending".
  EXPECT_EQ((*published)["type"], "client_tool.request");
  EXPECT_EQ((*published)["payload"]["status"], "awaiting_answer");
  EXPECT_EQ((*published)["payload"]["arguments"], 1);
  EXPECT_EQ((*published)["generation"], script.generation("s"));
}

// Settled requests are dropped, oldest first, and just as many as it takes to get back to 500.
// Open ones are kept even past that limit.
TEST(HostIngest, TrimPastFiveHundredDropsOldestSettledOnly) {
  HostScript script;
  script.start("s");
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(script.invoke("s", "r" + std::to_string(i)));
  script.request("s", "r3").status = "done";
  script.request("s", "r7").status = "cancelled";
  // This is number 501. Dropping r3 is enough, so r7 stays for now although it is settled as well.
  ASSERT_TRUE(script.invoke("s", "r500"));
  EXPECT_FALSE(script.session("s").requests.contains("r3"));
  EXPECT_TRUE(script.session("s").requests.contains("r7"));
  EXPECT_EQ(script.session("s").requests.size(), 500U);
  ASSERT_TRUE(script.invoke("s", "r501"));
  // r501 has already pushed out r7, so r502 finds nothing to drop and the count becomes 501.
  ASSERT_TRUE(script.invoke("s", "r502"));  // nothing settled left: grows past 500
  EXPECT_FALSE(script.session("s").requests.contains("r7"));
  EXPECT_EQ(script.session("s").requests.size(), 501U);
  // The order list must shrink along with the map, or it would go on naming requests that are
  // gone.
  EXPECT_EQ(script.session("s").request_order.size(), 501U);
}

TEST(HostIngest, TurnEndsOnlyForItsRunIdAndCancelsForegroundRequests) {
  HostScript script;
  script.start("s");
  // Sending the turn makes run1 the active one, which the run IDs of the events below are compared
  // with.
  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "s"}, {"runId", "run1"}, {"prompt", "p"}}), "written");
  ASSERT_TRUE(script.invoke("s", "fg", Json::object(), {{"runId", "run1"}}));
  ASSERT_TRUE(script.invoke("s", "bg", {{"background", true}}, {{"runId", "run1"}}));

  // The event is admitted and passed on, but its run ID is not the active one, so the turn and its
  // requests are left alone.
  ASSERT_TRUE(script.event("s", "turn.completed", Json::object(), {{"runId", "other"}}));
  EXPECT_EQ(script.session("s").status, "running");
  EXPECT_EQ(script.request("s", "fg").status, "pending");

  // An error event for the active run ends the turn as failed. The foreground request is cancelled
  // with an unknown outcome, since its tool may already have acted, while the background one
  // outlives the turn.
  ASSERT_TRUE(script.event("s", "error", {{"code", "X"}}, {{"runId", "run1"}}));
  EXPECT_EQ(script.session("s").status, "failed");
  EXPECT_FALSE(script.session("s").active_turn);
  EXPECT_EQ(script.request("s", "fg").status, "cancelled");
  EXPECT_EQ(script.request("s", "fg").outcome, "unknown");
  EXPECT_EQ(script.request("s", "bg").status, "pending");

  // Without runId a completion ends the turn even when none is active.
  ASSERT_TRUE(script.event("s", "turn.completed"));
  EXPECT_EQ(script.session("s").status, "completed");
}

TEST(HostIngest, ControlsStatesCompletionsAndUserInput) {
  HostScript script;
  script.start("s");
  auto control = [&](const std::string& id) {
    return script.event("s", "host.control", {{"controlId", id}, {"kind", "context"}, {"deadlineAt", script.now + 10}});
  };
  EXPECT_TRUE(control("c0"));
  // A repeated control ID is dropped, so the same control is not handled twice.
  EXPECT_FALSE(control("c0"));
  // 500 newer IDs push c0 out of the bounded list, which is why it is accepted again afterwards.
  for (int i = 1; i <= 500; ++i) control("c" + std::to_string(i));
  EXPECT_TRUE(control("c0")) << "the oldest id left the seen list";

  // A state needs a revision above the stored one: 0 is refused at the start, 1 passes once, and
  // its repeat is dropped.
  EXPECT_FALSE(script.event("s", "session.state", {{"revision", 0}}));
  EXPECT_TRUE(script.event("s", "session.state", {{"revision", 1}, {"plan", "p"}}));
  EXPECT_FALSE(script.event("s", "session.state", {{"revision", 1}}));
  EXPECT_EQ(script.session("s").sidecar_state["plan"], "p");

  ASSERT_TRUE(script.invoke("s", "r"));
  EXPECT_TRUE(script.event("s", "tool.completed", {{"toolCallId", "r"}}));
  EXPECT_EQ(script.request("s", "r").status, "done");
  // The request is already "done" with a known outcome, so a second completion has nothing to add.
  // A cancelled request below refuses its completion too.
  EXPECT_FALSE(script.event("s", "tool.completed", {{"toolCallId", "r"}}));
  ASSERT_TRUE(script.invoke("s", "c"));
  script.request("s", "c").status = "cancelled";
  EXPECT_FALSE(script.event("s", "tool.completed", {{"toolCallId", "c"}}));
  ASSERT_TRUE(script.invoke("s", "d"));
  script.request("s", "d").status = "done";
  // A "done" request whose outcome is unknown is the exception: its late completion still goes
  // through to the page, but does not overwrite the outcome.
  script.request("s", "d").outcome = "unknown";
  EXPECT_TRUE(script.event("s", "tool.completed", {{"toolCallId", "d"}}));
  EXPECT_EQ(script.request("s", "d").outcome, "unknown");

  // "d" is settled, so a question for it is dropped.
  EXPECT_FALSE(script.event("s", "request_user_input", {{"requestId", "d"}}));
  ASSERT_TRUE(script.invoke("s", "q"));
  EXPECT_TRUE(script.event("s", "request_user_input", {{"requestId", "q"}, {"text", "?"}}));
  // The question replaces the default deadline of 120000 with a much longer one, counted from now.
  EXPECT_EQ(script.request("s", "q").deadline_at, script.now + 86400000);
  EXPECT_EQ(script.request("s", "q").status, "awaiting_answer");
  EXPECT_EQ((*script.request("s", "q").question)["text"], "?");

  EXPECT_TRUE(script.event("s", "session.updated", {{"sdkSessionId", "sdk"}}));
  EXPECT_EQ(script.session("s").sdk_session_id, "sdk");
  // The event itself opens a turn: no turn.send came before it, yet the session is running, with
  // n1 as its last run.
  EXPECT_TRUE(script.event("s", "turn.notification", Json::object(), {{"runId", "n1"}}));
  EXPECT_EQ(script.session("s").status, "running");
  EXPECT_EQ((*script.session("s").active_turn)["kind"], "notification");
  EXPECT_EQ(script.session("s").last_run_id, "n1");
}

}  // namespace
}  // namespace kiv
