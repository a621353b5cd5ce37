/*
 * Calls the client request functions directly on a scripted host and checks the result or error
 * text and the stored request. An invoke creates the request, a claim hands out an epoch, and
 * begin moves the request to "committing". Progress and completion must bring the current epoch,
 * so a newer claim shuts out the older holder. Abandoning applies to a request that has begun and
 * has no native commit. Plan approvals take a side path: a plan wait stores a card on the request,
 * and the presentation calls then update that card.
 */
#include "harness/host_client_requests.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_script.hpp"

namespace kiv {
namespace {

using testing::HostScript;

// Folds success and failure into one string, so a table can hold "ok" or the exact error text in a
// single column. The overload below does the same for calls that return a status.
std::string error_of(const HostResult& result) { return result ? "ok" : result.error(); }
std::string error_of(const HostStatus& result) { return result ? "ok" : result.error(); }

// Starting point of the tests: session "s" runs its tools on the host and has one unclaimed client
// request, "r".
struct ClientScript : HostScript {
  ClientScript() {
    start("s", {{"toolExecution", "host"}});
    invoke("s", "r", {{"target", "client"}});
  }
  std::uint64_t g() { return generation("s"); }
  // Answers 0 for a refused claim. That cannot be mistaken for a real epoch here, because the
  // first successful claim gives 1.
  std::uint64_t claim(const std::string& instance, const std::string& id = "r") {
    auto claimed = claim_client_request(host, "s", g(), id, instance);
    return claimed ? (*claimed)["claimEpoch"].get<std::uint64_t>() : 0;
  }
};

// Instance "a" claims twice and keeps epoch 1, since repeating one's own claim does not count as a
// new one. Instance "b" raises it to 2, and from then on epoch 1 is worthless.
TEST(HostClientRequests, ClaimsByTwoInstancesMakeTheOlderStale) {
  ClientScript script;
  EXPECT_EQ(script.claim("a"), 1U);
  EXPECT_EQ(script.claim("a"), 1U);
  EXPECT_EQ(script.request("s", "r").status, "claimed");
  EXPECT_EQ(script.claim("b"), 2U);
  // Valid in itself, so the refusal below can come from the old epoch alone.
  const Json progress = {{"type", "tool.progress"}, {"callId", "r"}, {"progress", 0.5}, {"phase", "queued"}};
  EXPECT_EQ(error_of(begin_client_request(script.host, "s", script.g(), "r", 1)), "Stale client commit");
  EXPECT_EQ(error_of(record_client_tool_progress(script.host, "s", script.g(), "r", 1, progress)),
            "Stale client progress");
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "r", 1, "execute", 1)),
            "Stale client claim");
  // The same call that failed with epoch 1 passes with 2, and moves the request to "committing".
  EXPECT_EQ(error_of(begin_client_request(script.host, "s", script.g(), "r", 2)), "ok");
  EXPECT_EQ(script.request("s", "r").status, "committing");
  EXPECT_EQ(script.claim("c"), 0U) << "a committing request is not claimable";
}

TEST(HostClientRequests, ClaimRefusalTable) {
  struct Case {
    // generation_shift is added to the session's current generation, so 1 gives a generation that
    // does not match.
    const char* name;
    std::function<void(ClientScript&)> prepare;
    std::uint64_t generation_shift;
    std::string session;
    std::string request;
    std::string expected;
  };
  auto none = [](ClientScript&) {};
  // An approval without a client target cannot be claimed, while an answer can. The expiry row
  // moves the clock by exactly the 120000 that a client request is given by default, so a request
  // whose deadline equals the present already counts as expired.
  const std::vector<Case> cases = {
      {"ok", none, 0, "s", "r", "ok"},
      {"unknown session", none, 0, "x", "r", "Unknown harness session"},
      {"stale generation", none, 1, "s", "r", "Stale harness generation"},
      {"unknown request", none, 0, "s", "x", "Unknown harness request"},
      {"approval without client target", [](ClientScript& s) { s.invoke("s", "a", {{"phase", "approval"}}); }, 0, "s",
       "a", "Harness question is not claimable"},
      {"answer phase", [](ClientScript& s) { s.invoke("s", "a", {{"phase", "answer"}}); }, 0, "s", "a", "ok"},
      {"done", [](ClientScript& s) { s.request("s", "r").status = "done"; }, 0, "s", "r",
       "Harness question is not claimable"},
      {"expired first", [](ClientScript& s) { s.now += 120000; }, 0, "s", "r", "Harness question is not claimable"},
  };
  for (const auto& c : cases) {
    // A fresh script for each row, because the prepare steps change the clock, the statuses and
    // the set of requests.
    ClientScript script;
    c.prepare(script);
    EXPECT_EQ(error_of(claim_client_request(script.host, c.session, script.g() + c.generation_shift, c.request, "p")),
              c.expected)
        << c.name;
  }
}

TEST(HostClientRequests, ProgressValidation) {
  struct Case {
    Json progress;
    const char* phase;
    const char* call_id;
    std::string expected;
  };
  // Both ends of the range 0 to 1 are accepted, as integer or as float, and 1.0001 and -0.1 fall
  // just outside. A number given as text is refused, as are the phase "done" and a callId other
  // than the request's own.
  const std::vector<Case> cases = {
      {0, "queued", "r", "ok"},           {1, "generating", "r", "ok"},        {1.0, "downloading", "r", "ok"},
      {1.0001, "queued", "r", "Invalid client progress"}, {-0.1, "queued", "r", "Invalid client progress"},
      {"0.5", "queued", "r", "Invalid client progress"},  {0.5, "done", "r", "Invalid client progress"},
      {0.5, "queued", "other", "Invalid client progress"},
  };
  for (const auto& c : cases) {
    ClientScript script;
    const std::uint64_t epoch = script.claim("a");
    ASSERT_EQ(error_of(begin_client_request(script.host, "s", script.g(), "r", epoch)), "ok");
    const Json event = {{"type", "tool.progress"}, {"callId", c.call_id}, {"progress", c.progress}, {"phase", c.phase}};
    const auto result = record_client_tool_progress(script.host, "s", script.g(), "r", epoch, event);
    EXPECT_EQ(error_of(result), c.expected) << event.dump();
    if (result) {
      EXPECT_EQ((*result)["type"], "client_tool.progress");
      EXPECT_EQ((*result)["payload"]["event"], event);
      // Progress reports on the commit without ending it, so the request stays open for its
      // result.
      EXPECT_EQ(script.request("s", "r").status, "committing");
    }
  }
  ClientScript script;
  // "r" was not claimed here, so its stored epoch is still 0. Passing 0 must not count as holding
  // a claim. The null event shows that staleness is reported before the event is looked at.
  EXPECT_EQ(error_of(record_client_tool_progress(script.host, "s", script.g(), "r", 0, Json())), "Stale client progress");
  EXPECT_EQ(error_of(record_client_tool_progress(script.host, "x", script.g(), "r", 1, Json())), "Unknown session");
}

TEST(HostClientRequests, ResultsAbandonAndDock) {
  ClientScript script;
  const std::uint64_t epoch = script.claim("a");
  // Completing does not require begin first. It returns the line for the sidecar and leaves the
  // request unsettled: begin still succeeds with the same epoch a few lines further on.
  const auto command = complete_client_request(script.host, "s", script.g(), "r", epoch, "execute", {{"ok", true}});
  ASSERT_TRUE(command);
  EXPECT_EQ(command->dump(),
            R"({"generation":1,"hostResult":true,"output":{"ok":true},"requestId":"r","sessionId":"s","type":"tool.result"})");
  // The request is still "claimed" at this point. Abandoning it is refused until begin has made
  // its outcome uncertain.
  EXPECT_EQ(error_of(abandon_client_request(script.host, "s", script.g(), "r")), "Client request is not abandoned");
  ASSERT_EQ(error_of(begin_client_request(script.host, "s", script.g(), "r", epoch)), "ok");
  const auto abandon = abandon_client_request(script.host, "s", script.g(), "r");
  ASSERT_TRUE(abandon);
  // The page may or may not have carried out the work, so the sidecar is told that the outcome is
  // unknown, not that the tool failed.
  EXPECT_EQ((*abandon)["output"]["error"]["code"], "CLIENT_TOOL_OUTCOME_UNKNOWN");
  EXPECT_EQ((*abandon)["output"]["toolName"], "some_tool");
  EXPECT_EQ((*abandon)["output"]["execution"]["outcome"], "unknown");
  EXPECT_EQ(error_of(abandon_client_request(script.host, "s", script.g() + 1, "r")), "Stale generation");
  // The status is set by hand to separate two settled cases: a result may be sent again for a
  // "done" request, but not for a "cancelled" one.
  script.request("s", "r").status = "done";
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "r", epoch, "execute", 1)), "ok");
  script.request("s", "r").status = "cancelled";
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "r", epoch, "execute", 1)),
            "Client tool outcome is not replayable");

  // The event's run ID "run9" is what claim_dock_commit has to hand back later.
  script.invoke("s", "dock", {{"target", "client"}, {"toolName", "dock_button"}}, {{"runId", "run9"}});
  script.invoke("s", "other", {{"target", "client"}});
  const std::uint64_t dock_epoch = script.claim("a", "dock");
  const std::uint64_t other_epoch = script.claim("a", "other");
  // This request is claimed with a valid epoch, but its tool is the script's default and not
  // dock_button. The refusal must leave its status and native_commit as they were.
  const auto refused = claim_dock_commit(script.host, "s", script.g(), "other", other_epoch);
  EXPECT_EQ(refused ? "ok" : refused.error(), "Not a Dock mutation");
  EXPECT_EQ(script.request("s", "other").status, "claimed");
  EXPECT_FALSE(script.request("s", "other").native_commit);
  const auto run = claim_dock_commit(script.host, "s", script.g(), "dock", dock_epoch);
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, "run9");
  EXPECT_TRUE(script.request("s", "dock").native_commit);
  // The epoch is still the right one; it is native_commit that now bars the page from sending a
  // result. The same flag bars the abandon below.
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "dock", dock_epoch, "execute", 1)),
            "Client tool outcome is not replayable");
  EXPECT_EQ(error_of(abandon_client_request(script.host, "s", script.g(), "dock")), "Client request is not abandoned");
}

TEST(HostClientRequests, ApprovalsPlanWaitAndPresentation) {
  ClientScript script;
  script.invoke("s", "plan", {{"target", "client"}, {"toolName", "update_plan"}, {"planRevision", 3}});
  // "r" is a client request too, but not for update_plan. A generation of nullopt skips the
  // generation check, whereas a given one must match.
  EXPECT_EQ(error_of(record_plan_wait(script.host, "s", std::nullopt, "r", Json::object())), "Invalid plan wait");
  EXPECT_EQ(error_of(record_plan_wait(script.host, "s", script.g() + 1, "plan", Json::object())),
            "Stale harness generation");
  ASSERT_EQ(error_of(record_plan_wait(script.host, "s", std::nullopt, "plan", {{"card", 1}})), "ok");
  // A second wait replaces the first card, so card 2 is the one found below.
  ASSERT_EQ(error_of(record_plan_wait(script.host, "s", script.g(), "plan", {{"card", 2}})), "ok");
  EXPECT_EQ(script.request("s", "plan").phase, "approval");
  EXPECT_EQ(script.request("s", "plan").status, "awaiting_answer");
  EXPECT_EQ((*script.request("s", "plan").question)["card"], 2);

  const std::uint64_t epoch = script.claim("a", "plan");
  // The session moves on to plan revision 4 while the request was made for 3, so an approval now
  // would apply to another plan. The state's own revision has to rise each time, 1 and then 2, or
  // the event would be dropped.
  script.event("s", "session.state", {{"revision", 1}, {"planRevision", 4}});
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "plan", epoch, "approval", 1)),
            "Stale plan revision");
  script.event("s", "session.state", {{"revision", 2}, {"planRevision", 3}});
  EXPECT_EQ(error_of(complete_client_request(script.host, "s", script.g(), "plan", epoch, "approval", 1)), "ok");

  struct Case {
    Json presentation;
    std::string expected;
    std::uint64_t stored_remaining;
  };
  auto p = [](int remaining, std::uint64_t updated) {
    return Json{{"remaining", remaining}, {"paused", false}, {"updatedAt", updated}, {"extra", 1}};
  };
  // The rows build on one another. 60 is stored at time 100, and 61 is over the limit. The update
  // from time 50 is answered "ok" but ignored as older, so 60 stays. An equal time still replaces,
  // which brings the value to 20.
  const std::vector<Case> cases = {
      {p(60, 100), "ok", 60},
      {p(61, 200), "Invalid approval presentation", 60},
      {{{"remaining", 5}, {"paused", "no"}, {"updatedAt", 300}}, "Invalid approval presentation", 60},
      {p(10, 50), "ok", 60},
      {p(20, 100), "ok", 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(present_plan_approval(script.host, "s", script.g(), "plan", epoch, c.presentation)),
              c.expected)
        << c.presentation.dump();
    EXPECT_EQ((*script.request("s", "plan").question)["planApproval"]["approvalUi"]["remaining"], c.stored_remaining);
  }
  EXPECT_EQ((*script.request("s", "plan").question)["planApproval"]["approvalUi"]["extra"], 1);
  EXPECT_EQ(error_of(present_plan_approval(script.host, "s", script.g(), "plan", 0, p(1, 1))),
            "Stale approval presentation");
  EXPECT_EQ(error_of(present_plan_approval(script.host, "s", script.g(), "nope", epoch, p(1, 1))), "Unknown approval");
  script.request("s", "plan").question.reset();
  // The time 900 is newer than the stored one and the epoch is valid, so the missing card is the
  // sole reason left for a refusal.
  EXPECT_EQ(error_of(present_plan_approval(script.host, "s", script.g(), "plan", epoch, p(1, 900))),
            "Missing approval card");
}

}  // namespace
}  // namespace kiv
