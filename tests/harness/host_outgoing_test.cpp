/*
 * Runs commands and events through a HostScript and checks two things: the string that send
 * returns, and the session and request state left behind. That string is "written", "skipped" or
 * the text of a refusal. The first tests cover what a command may do when it goes out; the later
 * ones cover how a finished write, a passed deadline, an ended turn or a sidecar exit settles open
 * work. State builds up inside one HostScript, so the order of calls within a test matters, while
 * table cases each get a fresh one.
 */
#include "harness/host_outgoing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_turn_end.hpp"
#include "host_script.hpp"

namespace kiv {
namespace {

using testing::HostScript;

// Starts a session, fills it with work, then starts it again under the same id to pin down what a
// restart clears and what it carries over. The generation comes from the host: the 99 in the
// config is overwritten with 1, and the second start makes it 2.
TEST(HostOutgoing, SessionStartStampsGenerationAndRestartKeepsWhatItShould) {
  HostScript script;
  ASSERT_EQ(script.start("s", {{"toolExecution", "host"}, {"resume", "sdk-1"}, {"generation", 99}}), "written");
  EXPECT_EQ(script.last_written["generation"], 1);
  EXPECT_EQ(script.last_written["config"]["generation"], 1);
  EXPECT_EQ(script.last_written["config"]["toolExecution"], "host");
  EXPECT_EQ(script.session("s").sdk_session_id, "sdk-1");

  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "s"}, {"runId", "run1"}, {"prompt", "p"}}), "written");
  EXPECT_EQ(script.last_written["generation"], 1) << "turn.send is written with the session's generation";
  ASSERT_TRUE(script.invoke("s", "fg", {{"target", "client"}}));
  ASSERT_TRUE(script.invoke("s", "bg", {{"target", "client"}, {"background", true}}));
  // Gives the background request an owning page, so that the restart has something to clear. After
  // it the request is still pending, but has no client instance and its claim epoch has gone from
  // 0 to 1, so a claim from before the restart no longer matches.
  script.request("s", "bg").client_instance_id = "page-1";
  ASSERT_TRUE(script.event("s", "usage"));
  // Taken before the restart because the latest-by-key entries must survive it, even though the
  // replay list is emptied.
  const auto key_count = script.session("s").latest_by_key.size();

  ASSERT_EQ(script.start("s", {{"toolExecution", "webview"}}), "written");
  HarnessHostSession& session = script.session("s");
  EXPECT_EQ(session.generation, 2U);
  EXPECT_EQ(script.last_written["config"]["toolExecution"], "host") << "kept until the session is closed";
  EXPECT_EQ(session.status, "idle");
  EXPECT_FALSE(session.active_turn);
  // Foreground work does not outlive its generation. It is cancelled with outcome "unknown",
  // whereas the background request below stays pending.
  EXPECT_EQ(script.request("s", "fg").status, "cancelled");
  EXPECT_EQ(script.request("s", "fg").outcome, "unknown");
  EXPECT_EQ(script.request("s", "bg").status, "pending");
  EXPECT_EQ(script.request("s", "bg").claim_epoch, 1U);
  EXPECT_FALSE(script.request("s", "bg").client_instance_id);
  EXPECT_TRUE(session.replay.empty());
  // The two invokes and the usage event used sequences 1 to 3; starts and turn.send used none. The
  // count goes on across a restart rather than going back to zero.
  EXPECT_EQ(session.last_sequence, 3U);
  EXPECT_EQ(session.latest_by_key.size(), key_count);
  // The second start passed no resume value, so the id from the first start is not carried over.
  EXPECT_FALSE(session.sdk_session_id);

  // Only once the session is closed does a new start apply a different toolExecution. The same
  // "webview" request was ignored above while the session was open.
  ASSERT_EQ(script.send({{"type", "session.close"}, {"sessionId", "s"}}), "written");
  close_session_turn(script.host, "s", true);
  ASSERT_EQ(script.start("s", {{"toolExecution", "webview"}}), "written");
  EXPECT_EQ(script.session("s").tool_execution, "webview");
}

TEST(HostOutgoing, GenerationChecksAndCommandsThatCreateSessions) {
  struct Case {
    Json command;
    std::string result;
  };
  // The session is at generation 1, so the integer 2 is stale. The values -1, 1.5 and "1" are not
  // refused: they count as no generation given, and the line goes out stamped with the session's
  // own 1.
  const std::vector<Case> cases = {
      {{{"type", "session.select"}, {"sessionId", "s"}, {"generation", 1}}, "written"},
      {{{"type", "session.select"}, {"sessionId", "s"}, {"generation", 2}}, "Stale harness generation"},
      {{{"type", "session.select"}, {"sessionId", "nope"}, {"generation", 1}}, "Unknown harness session"},
      {{{"type", "session.select"}, {"sessionId", "s"}, {"generation", -1}}, "written"},
      {{{"type", "session.select"}, {"sessionId", "s"}, {"generation", 1.5}}, "written"},
      {{{"type", "session.select"}, {"sessionId", "s"}, {"generation", "1"}}, "written"},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    EXPECT_EQ(script.send(c.command), c.result) << c.command.dump();
    if (c.result == "written") {
      EXPECT_EQ(script.last_written["generation"], 1) << c.command.dump();
    }
  }
  HostScript script;
  // Unlike session.select, which refuses an unknown id, turn.send creates the session it names, at
  // generation 1 and already running.
  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "fresh"}, {"runId", "r"}, {"prompt", "p"}}), "written");
  EXPECT_EQ(script.session("fresh").status, "running");
  EXPECT_EQ(script.session("fresh").generation, 1U);
  // A start without a sessionId is not refused either; it still makes an entry in the session map.
  ASSERT_EQ(script.send({{"type", "session.start"}, {"config", Json::object()}}), "written");
  EXPECT_TRUE(script.host.sessions.contains(""));
}

TEST(HostOutgoing, ClosedSessionsAreForgottenBeyondTheFewKept) {
  HostScript script;
  // The writer's order: the turn is ended, then the close line is recorded.
  auto close = [&](const std::string& id) {
    close_session_turn(script.host, id, true);
    return script.send({{"type", "session.close"}, {"sessionId", id}});
  };
  // An ASSERT that fails inside this lambda returns from the lambda only, so the loops below would
  // carry on after a failure.
  auto open_and_close = [&](const std::string& id) {
    ASSERT_EQ(script.start(id), "written");
    ASSERT_TRUE(script.event(id, "assistant.delta", {{"text", "hi"}}));
    ASSERT_EQ(close(id), "written");
  };
  // Closes eight sessions more than the limit, so the oldest eight, s0 to s7, are dropped. That
  // makes s7 the last one to go, and the highest number, kept + 7, the newest one still held.
  for (std::size_t i = 0; i < kClosedSessionsKept + 8; ++i) open_and_close("s" + std::to_string(i));
  EXPECT_EQ(script.host.sessions.size(), kClosedSessionsKept);
  EXPECT_FALSE(script.host.sessions.contains("s7"));
  // The latest closed sessions keep the events a reloaded page reads back.
  const std::string latest = "s" + std::to_string(kClosedSessionsKept + 7);
  EXPECT_EQ(script.session(latest).status, "closed");
  EXPECT_FALSE(script.session(latest).replay.empty());

  // A session started again is open, and stays while others close.
  ASSERT_EQ(script.start(latest), "written");
  for (std::size_t i = 0; i < kClosedSessionsKept; ++i) open_and_close("t" + std::to_string(i));
  EXPECT_TRUE(script.host.sessions.contains(latest));
  // The limit counts closed sessions only: the full number of closed ones plus the one that was
  // reopened.
  EXPECT_EQ(script.host.sessions.size(), kClosedSessionsKept + 1);

  // Closing a session the host does not know makes no entry and writes nothing.
  EXPECT_EQ(close("never-started"), "skipped");
  EXPECT_FALSE(script.host.sessions.contains("never-started"));
}

// Each row invokes request "r", puts it into a given state through prepare, sends one command and
// checks both the reply and the status of "r". For rows that name "zz" the status check shows that
// "r" was left alone.
TEST(HostOutgoing, RequestResultRefusalTable) {
  struct Case {
    const char* name;
    std::function<void(HarnessRequest&)> prepare;
    Json command;
    std::string result;
    std::string status_after;
  };
  auto none = [](HarnessRequest&) {};
  const Json result_cmd = {{"type", "tool.result"}, {"sessionId", "s"}, {"requestId", "r"}, {"output", {{"ok", true}}}};
  // Same command with hostResult set, which a request with target "client" needs before its result
  // is accepted.
  Json host_result = result_cmd;
  host_result["hostResult"] = true;
  const Json answer_cmd = {{"type", "answer"}, {"sessionId", "s"}, {"requestId", "q"}, {"answer", "yes"}};
  // Claims epoch 1 while a new request is at epoch 0. It is therefore stale at first, and becomes
  // the valid answer once a restart has raised the epoch.
  Json claimed_answer = answer_cmd;
  claimed_answer["claimEpoch"] = 1;
  Json unknown_answer = answer_cmd;
  unknown_answer["requestId"] = "zz";
  Json unknown_result = result_cmd;
  unknown_result["requestId"] = "zz";
  Json user_input = result_cmd;
  // The null value is deliberate in effect: having the requestUserInput key is enough to move the
  // request to awaiting_answer instead of done.
  user_input["output"] = {{"requestUserInput", nullptr}};
  // A repeated result is dropped quietly only if it equals the stored one. With {"ok": true}
  // stored, the same output is "skipped"; with {"ok": 1} stored it differs, since JSON keeps
  // booleans and numbers apart, and is refused. A done request with no stored result has nothing
  // to compare, so it is refused as well.
  const std::vector<Case> cases = {
      {"result commits", none, result_cmd, "written", "done"},
      {"unknown request written", none, unknown_result, "written", "pending"},
      {"unknown answer", none, unknown_answer, "Unknown harness question", "pending"},
      {"client target needs hostResult", [](HarnessRequest& r) { r.target = "client"; }, result_cmd,
       "Host result requires the client protocol", "pending"},
      {"client target with hostResult", [](HarnessRequest& r) { r.target = "client"; }, host_result, "written",
       "done"},
      {"cancelled", [](HarnessRequest& r) { r.status = "cancelled"; }, result_cmd, "Harness request already settled",
       "cancelled"},
      {"done equal output dropped", [](HarnessRequest& r) { r.status = "done"; r.result = Json{{"ok", true}}; },
       result_cmd, "skipped", "done"},
      {"done other output", [](HarnessRequest& r) { r.status = "done"; r.result = Json{{"ok", 1}}; }, result_cmd,
       "Harness request already settled", "done"},
      {"done without result", [](HarnessRequest& r) { r.status = "done"; }, result_cmd,
       "Harness request already settled", "done"},
      {"requestUserInput turns into a question", none, user_input, "written", "awaiting_answer"},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    ASSERT_TRUE(script.invoke("s", "r"));
    // Must come after the invoke, which creates the request, and before the send, which judges it.
    c.prepare(script.request("s", "r"));
    EXPECT_EQ(script.send(c.command), c.result) << c.name;
    EXPECT_EQ(script.request("s", "r").status, c.status_after) << c.name;
  }

  const std::vector<std::pair<Json, std::string>> answers = {
      {answer_cmd, "written"}, {claimed_answer, "Stale client claim"}};
  for (const auto& [command, expected] : answers) {
    HostScript script;
    script.start("s");
    ASSERT_TRUE(script.invoke("s", "q"));
    // The phase is checked before the claim, so even the command with the wrong epoch gets this
    // refusal. Being refused also changes nothing that matters later: the same command is judged
    // afresh once the phase is "answer".
    EXPECT_EQ(script.send(command), "Not an answer request");
    script.request("s", "q").phase = "answer";
    EXPECT_EQ(script.send(command), expected) << command.dump();
  }
  HostScript script;
  script.start("s");
  ASSERT_TRUE(script.invoke("s", "q", {{"phase", "answer"}, {"background", true}}));
  script.start("s");  // raises the claim epoch: an answer without claimEpoch is now stale
  // A missing claimEpoch is compared as 0. That matched before the restart, but the request is now
  // at epoch 1, so only the answer that names 1 goes through.
  EXPECT_EQ(script.send(answer_cmd), "Stale client claim");
  EXPECT_EQ(script.send(claimed_answer), "written");
}

// Sends results for three pending controls to show which of them may change the session token.
// Both the kind of the control and the content of the token decide.
TEST(HostOutgoing, ControlResultsAndPrepare) {
  HostScript script;
  script.start("s", {{"sessionToken", "old"}});
  auto control = [&](const std::string& id, const std::string& kind) {
    script.event("s", "host.control", {{"controlId", id}, {"kind", kind}, {"deadlineAt", script.now + 100}});
  };
  auto result = [&](const std::string& id, const std::string& token) {
    return script.send({{"type", "host.control.result"}, {"sessionId", "s"}, {"controlId", id},
                        {"output", {{"sessionToken", token}}}});
  };
  control("blank", "auth.refresh");
  control("ctx", "context");
  control("auth", "auth.refresh");
  EXPECT_EQ(result("missing", "t"), "Host control no longer pending");
  // A token of spaces settles the control but does not replace the stored token.
  EXPECT_EQ(result("blank", "   "), "written");
  EXPECT_EQ(script.session("s").config["sessionToken"], "old");
  // A usable token is ignored as well when the control's kind is "context" rather than
  // "auth.refresh".
  EXPECT_EQ(result("ctx", "t"), "written");
  EXPECT_EQ(script.session("s").config["sessionToken"], "old");
  // The token is stored exactly as sent, with its outer spaces, so the blank check does not trim
  // the value that is kept.
  EXPECT_EQ(result("auth", " new "), "written");
  EXPECT_EQ(script.session("s").config["sessionToken"], " new ");
  // All three results that were written removed their control, including the two that left the
  // token unchanged.
  EXPECT_TRUE(script.session("s").controls.empty());
  EXPECT_EQ(script.send({{"type", "session.prepare"}, {"sessionId", "s"}, {"sessionToken", "p"}}), "written");
  EXPECT_EQ(script.session("s").config["sessionToken"], "p");
}

// After the restart the session is at generation 2, while these results still carry 1. A late
// result is moved to the current generation only if its request is a background one and
// rebaseBackground is the boolean true; the string "true" does not count.
TEST(HostOutgoing, BackgroundReplyRebasesOntoCurrentGeneration) {
  HostScript script;
  script.start("s");
  ASSERT_TRUE(script.invoke("s", "bg", {{"background", true}}));
  ASSERT_TRUE(script.invoke("s", "fg"));
  script.start("s");
  const Json bg = {{"type", "tool.result"}, {"sessionId", "s"}, {"requestId", "bg"}, {"generation", 1},
                   {"rebaseBackground", true}, {"output", 1}};
  Json fg = bg;
  fg["requestId"] = "fg";
  Json not_asked = bg;
  not_asked["rebaseBackground"] = "true";
  EXPECT_EQ(script.send(bg), "written");
  EXPECT_EQ(script.last_written["generation"], 2);
  EXPECT_EQ(script.send(fg), "Stale harness generation");
  // The request is already settled by the first send, yet the reply speaks of the generation, so
  // that check comes first.
  EXPECT_EQ(script.send(not_asked), "Stale harness generation");
}

// Here the second argument of send tells whether the write succeeded. The returned string is
// "written" in both cases, as it only says that the command passed the checks; a failed write
// shows in the request's state.
TEST(HostTurnEnd, SendResultsSettleCommittingRequests) {
  struct Case {
    const char* name;
    std::string phase;
    Json output;
    bool written;
    std::string status;
    std::string outcome;
  };
  // A successful write gives "done" with outcome "completed", unless the output carries its own
  // execution.outcome, which is then used. A failed write gives "cancelled" with outcome
  // "unknown", for answers and results alike.
  const std::vector<Case> cases = {
      {"written plain", "execute", {{"ok", true}}, true, "done", "completed"},
      {"written with outcome", "execute", {{"execution", {{"outcome", ""}}}}, true, "done", ""},
      {"written answer", "answer", "yes", true, "done", "completed"},
      {"failed", "execute", {{"ok", true}}, false, "cancelled", "unknown"},
      {"failed answer", "answer", "yes", false, "cancelled", "unknown"},
  };
  for (const auto& c : cases) {
    HostScript script;
    script.start("s");
    ASSERT_TRUE(script.invoke("s", "r", {{"phase", c.phase}}));
    const bool answer = c.phase == "answer";
    Json command = {{"type", answer ? "answer" : "tool.result"}, {"sessionId", "s"}, {"requestId", "r"}};
    command[answer ? "answer" : "output"] = c.output;
    ASSERT_EQ(script.send(command, c.written), "written") << c.name;
    EXPECT_EQ(script.request("s", "r").status, c.status) << c.name;
    EXPECT_EQ(script.request("s", "r").outcome, c.outcome) << c.name;
  }
  HostScript script;
  script.start("s");
  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "s"}, {"runId", "run"}, {"prompt", "p"}}, false),
            "written");
  EXPECT_EQ(script.session("s").status, "running") << "a failed turn.send leaves the turn running";
  EXPECT_TRUE(script.session("s").active_turn);
  // Invoked for the next send, whose requestUserInput output takes the request to awaiting_answer
  // rather than committing it, so the failed write has nothing to cancel.
  ASSERT_TRUE(script.invoke("s", "w"));
  ASSERT_EQ(script.send({{"type", "tool.result"}, {"sessionId", "s"}, {"requestId", "w"},
                         {"output", {{"requestUserInput", 1}}}}, false),
            "written");
  EXPECT_EQ(script.request("s", "w").status, "awaiting_answer") << "only committing requests are settled";
}

// Three requests and the control "due" share the deadline now + 10, and "later" has now + 11,
// which brackets the comparison by one tick on either side.
TEST(HostTurnEnd, ExpiryAtDeadlineEqualToNow) {
  HostScript script;
  script.start("s");
  for (const char* phase : {"answer", "approval", "execute"}) {
    ASSERT_TRUE(script.invoke("s", phase, {{"phase", phase}, {"deadlineAt", script.now + 10}}));
  }
  script.event("s", "host.control", {{"controlId", "due"}, {"deadlineAt", script.now + 10}});
  script.event("s", "host.control", {{"controlId", "later"}, {"deadlineAt", script.now + 11}});
  script.event("s", "host.control", {{"controlId", "text"}, {"deadlineAt", "soon"}});
  script.now += 9;
  expire_overdue_requests(script.session("s"), script.now);
  EXPECT_EQ(script.request("s", "execute").status, "pending");
  // At now + 9 no numeric deadline has been reached, yet only two of the three controls are left:
  // one whose deadline is text does not wait for the others.
  EXPECT_EQ(script.session("s").controls.size(), 2U);
  // Now equals the deadline, which already counts as overdue. The control due one tick later
  // stays.
  script.now += 1;
  expire_overdue_requests(script.session("s"), script.now);
  EXPECT_EQ(script.request("s", "answer").outcome, "not_started");
  EXPECT_EQ(script.request("s", "approval").outcome, "not_started");
  // An expired execute request may have begun its work, so its outcome is "unknown", while answer
  // and approval requests end as "not_started".
  EXPECT_EQ(script.request("s", "execute").outcome, "unknown");
  EXPECT_EQ(script.request("s", "execute").status, "cancelled");
  EXPECT_EQ(script.session("s").controls.size(), 1U);
  EXPECT_TRUE(script.session("s").controls.contains("later"));
}

TEST(HostTurnEnd, EndActiveTurnRunIdsAndSidecarExit) {
  HostScript script;
  script.start("s");
  ASSERT_EQ(script.send({{"type", "turn.send"}, {"sessionId", "s"}, {"runId", "run"}, {"prompt", "p"}}), "written");
  // Request "a" shares its run id with the active turn and "b" has another. "n" is invoked without
  // one and adds nothing to the ids collected below.
  ASSERT_TRUE(script.invoke("s", "a", Json::object(), {{"runId", "run"}}));
  ASSERT_TRUE(script.invoke("s", "b", Json::object(), {{"runId", "run2"}}));
  ASSERT_TRUE(script.invoke("s", "n"));
  ASSERT_TRUE(script.invoke("s", "bg", {{"background", true}}));
  script.event("s", "host.control",
               {{"controlId", "c"}, {"cancellationRunId", "ctl"}, {"deadlineAt", script.now + 100}});
  auto ids = end_active_turn(script.session("s"), false);
  // Sorted so that the check does not depend on collection order. "run" comes from both the turn
  // and request "a" but appears once, and "ctl" comes from the control's cancellationRunId.
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"ctl", "run", "run2"}));
  EXPECT_EQ(script.session("s").status, "cancelled");
  EXPECT_EQ(script.request("s", "bg").status, "pending");
  EXPECT_TRUE(script.session("s").controls.empty());
  // The foreground work is already gone, so closing returns only the scope of the surviving
  // background request, built as "background-" plus its request id.
  EXPECT_EQ(close_session_turn(script.host, "s", true), (std::vector<std::string>{"background-bg"}));
  EXPECT_EQ(script.session("s").status, "closed");
  EXPECT_TRUE(close_session_turn(script.host, "unknown", true).empty());

  // Works on the session closed above and turns it from "closed" to "failed". The returned error
  // event takes the session's newest sequence number; for an unknown session there is no event.
  const auto failed = fail_turns_on_sidecar_exit(script.host, "s", "run");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["type"], "error");
  EXPECT_EQ((*failed)["payload"]["code"], "HARNESS_EXITED");
  EXPECT_EQ((*failed)["payload"]["message"], kSidecarExitedMessage);
  EXPECT_EQ((*failed)["sequence"], script.session("s").last_sequence);
  EXPECT_EQ(script.session("s").status, "failed");
  EXPECT_FALSE(fail_turns_on_sidecar_exit(script.host, "unknown", "run"));
  // Failed is not the same as closed: a restart from "failed" ignores the new toolExecution,
  // whereas one from "closed" would apply it.
  ASSERT_EQ(script.start("s", {{"toolExecution", "host"}}), "written");
  EXPECT_EQ(script.session("s").tool_execution, "webview") << "a failed session keeps its tool execution";
}

}  // namespace
}  // namespace kiv
