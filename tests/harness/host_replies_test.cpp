/*
 * Checks the messages the host builds from session state: replies to requests, controls, media
 * loans and progress events, trace reads and the full snapshot. HostScript first records requests
 * and controls in a session; the function under test then reads or changes them and returns a
 * value or an error text. Most tests therefore check both the returned value and the session
 * afterwards. Generations and claim epochs tie the steps together, as a value taken before a
 * restart or a later claim no longer matches.
 */
#include "harness/host_replies.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "harness/host_snapshot.hpp"
#include "host_script.hpp"

namespace kiv {
namespace {

using testing::HostScript;

// Folds both result types into one string, so that a comparison shows the error text when it
// fails. The value itself is dropped; tests that need it keep the result.
std::string error_of(const HostResult& result) { return result ? "ok" : result.error(); }
std::string error_of(const HostStatus& result) { return result ? "ok" : result.error(); }

// Builds an incoming tool.invoke for session "s" without recording it. The caller picks the
// generation, which lets a test present a request from before a restart.
Json host_request(std::uint64_t generation, const std::string& request_id, bool background) {
  return Json{{"type", "tool.invoke"}, {"sessionId", "s"}, {"generation", generation}, {"runId", "run"},
              {"payload", {{"requestId", request_id}, {"background", background}}}};
}

TEST(HostReplies, ReplyCheckAndTokenRefresh) {
  HostScript script;
  script.start("s");
  script.invoke("s", "bg", {{"background", true}, {"target", "core"}});
  script.invoke("s", "fg", {{"target", "core"}});
  script.start("s");
  // The request carries generation 1 and the session is at 2. Being a background request, it is
  // answered under 2; the foreground one below is refused as stale.
  const auto rebased = build_request_reply(script.host, host_request(1, "bg", true));
  ASSERT_TRUE(rebased);
  EXPECT_EQ((*rebased)["generation"], 2);
  EXPECT_EQ(error_of(build_request_reply(script.host, host_request(1, "fg", false))), "Stale harness generation");
  Json no_generation = host_request(1, "fg", false);
  // Without a generation there is nothing to compare, so a reply is still built. An authentication
  // refresh is stricter and refuses the same request.
  no_generation.erase("generation");
  EXPECT_EQ(error_of(build_request_reply(script.host, no_generation)), "ok");

  EXPECT_EQ(error_of(request_host_auth_refresh(script.host, no_generation, "host-auth-1")),
            "Stale harness authentication request");
  EXPECT_EQ(error_of(request_host_auth_refresh(script.host, host_request(1, "fg", false), "host-auth-1")),
            "Stale harness generation");
  // With the current generation the refresh records a control in the session under the given id,
  // due 15000 after now, and returns the matching event.
  const auto control = request_host_auth_refresh(script.host, host_request(2, "fg", false), "host-auth-2");
  ASSERT_TRUE(control);
  EXPECT_EQ((*control)["type"], "host.control");
  EXPECT_EQ((*control)["payload"]["deadlineAt"], script.now + 15000);
  EXPECT_EQ((*control)["payload"]["kind"], "auth.refresh");
  EXPECT_TRUE(script.session("s").controls.contains("host-auth-2"));
  // The id is already held by the control just made, so a second refresh with the same id is
  // refused even though its generation is current.
  EXPECT_EQ(error_of(request_host_auth_refresh(script.host, host_request(2, "fg", false), "host-auth-2")),
            "Stale harness authentication request");
}

// Taking a control's cancellation run also removes the control. A cancellationRunId set on the
// control is returned unchanged; otherwise the id is "check-" plus the control id, even for a
// control that was never recorded. Only an unknown session gives no value.
TEST(HostReplies, ControlCancellationRuns) {
  HostScript script;
  script.start("s");
  const std::uint64_t later = script.now + 100;
  script.event("s", "host.control", {{"controlId", "with"}, {"cancellationRunId", ""}, {"deadlineAt", later}});
  script.event("s", "host.control", {{"controlId", "without"}, {"deadlineAt", later}});
  EXPECT_EQ(take_control_cancellation_run(script.host, "s", "with"), "");
  EXPECT_EQ(take_control_cancellation_run(script.host, "s", "without"), "check-without");
  EXPECT_EQ(take_control_cancellation_run(script.host, "s", "never"), "check-never");
  EXPECT_TRUE(script.session("s").controls.empty());
  EXPECT_EQ(take_control_cancellation_run(script.host, "x", "with"), std::nullopt);
}

// Follows a server media request that is lent to a client and handed back. The claim epoch guards
// each step: 0 after the invoke, 1 once lent, 2 once a page has claimed it, and settling must name
// that 2.
TEST(HostReplies, RasterizationLoanAndSettle) {
  HostScript script;
  script.start("s");
  script.invoke("s", "media", {{"target", "server"}}, {{"runId", "run"}});
  script.invoke("s", "client", {{"target", "client"}});
  // A request whose target is "client" cannot be lent, and gets the same refusal as one that is
  // already done.
  EXPECT_EQ(error_of(request_reference_rasterization(script.host, "s", "client", 1)), "Media request no longer active");
  EXPECT_EQ(error_of(request_reference_rasterization(script.host, "s", "nope", 1)), "Unknown media request");
  const auto lent = request_reference_rasterization(script.host, "s", "media", {{"svg", "a.svg"}});
  ASSERT_TRUE(lent);
  EXPECT_EQ((*lent)["type"], "client_tool.request");
  EXPECT_EQ((*lent)["payload"]["phase"], "rasterize_image_references");
  EXPECT_EQ((*lent)["payload"]["claimEpoch"], 1);
  const auto claimed = claim_client_request(script.host, "s", script.generation("s"), "media", "page");
  ASSERT_TRUE(claimed);
  const std::uint64_t epoch = (*claimed)["claimEpoch"];
  EXPECT_EQ(epoch, 2U);
  // Settling ends the loan, not the request: it stays pending, moves to phase "preparing" and
  // loses its arguments.
  EXPECT_EQ(error_of(settle_rasterization_request(script.host, "s", script.generation("s"), "media", epoch)), "ok");
  EXPECT_EQ(script.request("s", "media").phase, "preparing");
  EXPECT_EQ(script.request("s", "media").status, "pending");
  EXPECT_FALSE(script.request("s", "media").arguments);
  // A claim can be settled once. Repeating the call with the same epoch is refused, so a duplicate
  // reply cannot settle the loan again.
  EXPECT_EQ(error_of(settle_rasterization_request(script.host, "s", script.generation("s"), "media", epoch)),
            "Stale rasterization claim");
  script.request("s", "media").status = "done";
  EXPECT_EQ(error_of(request_reference_rasterization(script.host, "s", "media", 1)), "Media request no longer active");
}

TEST(HostReplies, MediaProgressRecords) {
  struct Case {
    Json progress;
    double recorded;
    std::string phase;
  };
  // Progress is held between 0 and 1, so 1.7 is recorded as 1.0 and -3 as 0.0. Text or a missing
  // value counts as 0.0, and a missing uiPhase becomes "generating".
  const std::vector<Case> cases = {
      {{{"progress", 1.7}, {"uiPhase", ""}}, 1.0, ""},
      {{{"progress", -3}}, 0.0, "generating"},
      {{{"progress", "half"}, {"uiPhase", "queued"}}, 0.0, "queued"},
      {Json::object(), 0.0, "generating"},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    script.invoke("s", "m", {{"target", "server"}});
    const auto event = record_media_request_progress(script.host, "s", "m", c.progress);
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["payload"]["event"]["progress"].get<double>(), c.recorded) << c.progress.dump();
    EXPECT_EQ((*event)["payload"]["event"]["phase"], c.phase);
    // The request keeps the same object that the event carries, so a later reader sees what was
    // sent out.
    EXPECT_EQ(*script.request("s", "m").progress, (*event)["payload"]["event"]);
  }
  HostScript script;
  script.start("s");
  script.invoke("s", "m", {{"target", "server"}});
  // Sets one id beforehand to show that new ids are merged in. From "a", "a", "held" and 4, only
  // the first "a" is added after "held": repeats and values that are not strings are dropped.
  script.request("s", "m").attachment_ids = {"held"};
  ASSERT_TRUE(record_media_request_progress(script.host, "s", "m",
                                            {{"attachmentIds", {"a", "a", "held", 4}}, {"jobId", "j"}, {"phase", "up"}}));
  EXPECT_EQ(script.request("s", "m").attachment_ids, (std::vector<std::string>{"held", "a"}));
  EXPECT_EQ(script.request("s", "m").job_id, "j");
  // The phase member changes the request itself, unlike uiPhase, which sets the phase shown in the
  // event.
  EXPECT_EQ(script.request("s", "m").phase, "up");
}

TEST(HostReplies, TraceReadNeedsAFolder) {
  HostScript script;
  EXPECT_EQ(read_session_trace(script.host, "s"), Json::array());
  script.host.trace_dir = "/nonexistent-trace-folder";
  EXPECT_EQ(read_session_trace(script.host, "s"), Json::array()) << "no files yet";
  // The session id is checked even though the folder does not exist, so a bad id gives an error
  // rather than the empty list.
  EXPECT_EQ(error_of(read_session_trace(script.host, "a.b")), "Invalid trace session");
}

// Fills one session with requests, events and controls that differ in a single respect each, then
// checks which snapshot lists they end up in.
TEST(HostSnapshot, ListsMembersAndKeyOrder) {
  HostScript script;
  EXPECT_FALSE(build_host_snapshot(script.host, "s"));
  script.start("s", {{"accountId", "acc"}, {"nativeSessionGeneration", 3}, {"serverUrl", "u"}});
  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "s"}, {"runId", "run"}, {"prompt", "p"}}), "written");
  script.invoke("s", "tool", {{"target", "core"}}, {{"runId", "run"}});
  script.invoke("s", "approval", {{"phase", "approval"}});
  script.invoke("s", "client", {{"target", "client"}, {"phase", "answer"}});
  script.invoke("s", "bg", {{"background", true}});
  // A deadline equal to now is already overdue. Building the snapshot expires this request first,
  // which keeps it out of pendingTools.
  script.invoke("s", "due", {{"deadlineAt", script.now}});
  script.invoke("s", "done");
  script.request("s", "done").status = "done";
  // Only the boolean true marks a background agent, so the second event, with the text "true", is
  // not listed.
  script.event("s", "subagent.progress", {{"id", 1}, {"background", true}});
  script.event("s", "subagent.progress", {{"id", 2}, {"background", "true"}});
  script.event("s", "tool.started", {{"toolCallId", "t"}}, {{"runId", "run"}});
  script.event("s", "usage", Json::object(), {{"runId", "old"}});
  script.event("s", "host.control", {{"controlId", "c1"}, {"kind", "context"}, {"deadlineAt", script.now + 5}});
  script.event("s", "host.control", {{"controlId", "c2"}, {"kind", "tool.call"}, {"deadlineAt", script.now + 5}});
  const auto snapshot = build_host_snapshot(script.host, "s");
  ASSERT_TRUE(snapshot);
  const Json& s = *snapshot;
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  // The names are in alphabetical order and the comparison is exact, so a new snapshot member has
  // to be added here at its sorted place.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "activeSkill", "activeTurn", "backgroundAgents", "backgroundCancellationScopes", "clientConfig",
                      "clientRequests", "controls", "generation", "lastRunId", "lastSequence", "pendingQuestions",
                      "pendingTools", "plan", "planControl", "planRevision", "registry", "registryRevision", "replay",
                      "schemaVersion", "sdkSessionId", "sessionId", "stateRevision", "status", "toolExecution",
                      "toolHistory", "uiProjection"}));
  // Collects into a set, so the checks below do not depend on the order of the lists.
  auto ids = [](const Json& list) {
    std::set<std::string> out;
    for (const Json& r : list) out.insert(r["requestId"].get<std::string>());
    return out;
  };
  // The lists overlap. "client" is in all three: it is pending, its target is "client" and its
  // phase is "answer". "approval" counts as a question through its phase alone.
  EXPECT_EQ(ids(s["pendingTools"]), (std::set<std::string>{"tool", "approval", "client", "bg"}));
  EXPECT_EQ(ids(s["clientRequests"]), (std::set<std::string>{"client"}));
  EXPECT_EQ(ids(s["pendingQuestions"]), (std::set<std::string>{"approval", "client"}));
  EXPECT_EQ(s["backgroundCancellationScopes"], (Json{"background-bg"}));
  EXPECT_EQ(s["backgroundAgents"], (Json{{{"id", 1}, {"background", true}}}));
  EXPECT_EQ(s["toolHistory"].size(), 1U);
  EXPECT_EQ(s["uiProjection"].size(), 1U);
  EXPECT_EQ(s["controls"].size(), 1U);
  // Settings that were not given at the start appear as null rather than being left out.
  EXPECT_EQ(s["clientConfig"], (Json{{"accountId", "acc"}, {"installationId", nullptr}, {"model", nullptr},
                                     {"nativeSessionGeneration", 3}, {"serverUrl", "u"}}));
  EXPECT_TRUE(s["stateRevision"].is_null());
  EXPECT_EQ(s["replay"]["lastSequence"], s["lastSequence"]);
  EXPECT_EQ(s["replay"]["firstSequence"], 1);
  EXPECT_EQ(s["schemaVersion"], 1);
  EXPECT_EQ(s["activeTurn"]["runId"], "run");
}

// Asking for an unknown session must have no side effect on the others: the overdue request in "s"
// stays pending until the snapshot of "s" itself is built.
TEST(HostSnapshot, UnknownSessionIsNullAndExpiresNothing) {
  HostScript script;
  script.start("s", {{"nativeSessionGeneration", 3.0}});
  script.invoke("s", "due", {{"deadlineAt", script.now}});
  EXPECT_FALSE(build_host_snapshot(script.host, "other"));
  EXPECT_EQ(script.request("s", "due").status, "pending");
  const auto snapshot = build_host_snapshot(script.host, "s");
  ASSERT_TRUE(snapshot);
  // The setting was given as 3.0, and only an integer is passed on; the integer 3 in the test
  // above is kept.
  EXPECT_TRUE((*snapshot)["clientConfig"]["nativeSessionGeneration"].is_null());
  EXPECT_TRUE((*snapshot)["pendingTools"].empty());
  script.start("s");
  const auto restarted = build_host_snapshot(script.host, "s");
  EXPECT_TRUE((*restarted)["replay"]["events"].empty());
  EXPECT_TRUE((*restarted)["replay"]["firstSequence"].is_null());
  // The restart empties the replay, so there is no first sequence, but the last one stays at 1
  // from the single invoke. Expiring the request added no event.
  EXPECT_EQ((*restarted)["replay"]["lastSequence"], 1);
}

}  // namespace
}  // namespace kiv
