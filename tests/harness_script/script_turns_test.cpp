/*
 * Plays whole turns through the script and checks both sides of them, the events the page gets and
 * the requests the backend receives. Replies are queued in the order in which the model calls will
 * use them up, one for each call. After send_turn and serve_context a test waits for the event
 * that ends or pauses the turn, and only then indexes into events or requests. A tool reply leads
 * to one more model call, which carries the tool's output, so outputs are looked up one call later
 * than they were asked for. Sessions run with the route "host" or "webview", which decides who
 * carries out the tools and who registers the billing.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "harness_script/script_fixture.hpp"

namespace kiv::testing {
namespace {

using script_test::events_of;
using script_test::text_reply;
using script_test::tool_reply;

TEST_F(HarnessScriptTest, ATextTurnStreamsItsAnswerAfterBillingAndTheNextTurnContinuesTheResponse) {
  const Json ready = start_session("s1", "host");
  EXPECT_EQ(ready["payload"]["toolExecution"], "host");
  // Both replies are queued before the first turn. Each model call takes the next one, so the
  // second waits for run-2.
  responses_.stream(events_of(text_reply("Hello there", "resp-1")));
  responses_.stream(events_of(text_reply("Again here", "resp-2")));

  send_turn("s1", "run-1", "Say hello");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));
  const Json completed = session_events("s1", "turn.completed")[0];
  EXPECT_EQ(completed["runId"], "run-1");
  EXPECT_EQ(completed["payload"]["taskStatus"], "complete");
  EXPECT_EQ(completed["payload"]["outputText"], "Hello there");
  // Two deltas, because text_reply cuts the text after its third byte; the complete text comes
  // separately as assistant.message.
  ASSERT_EQ(session_events("s1", "assistant.delta").size(), 2u);
  EXPECT_EQ(session_events("s1", "assistant.delta")[0]["payload"]["delta"], "Hel");
  EXPECT_EQ(session_events("s1", "assistant.message")[0]["payload"]["text"], "Hello there");
  EXPECT_EQ(session_events("s1", "usage")[0]["payload"]["inputTokens"], 20);
  // The id the page is given for the session is that of the model's response. The same value
  // continues the next turn below, and another test passes it as "resume".
  EXPECT_EQ(session_events("s1", "session.updated")[0]["payload"]["sdkSessionId"], "resp-1");

  // The order of the recorded requests is the point here: the registration has to arrive before
  // the model is asked.
  const auto requests = backend_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/sessions/s1/turn");  // billing first
  EXPECT_EQ(Json::parse(requests[0].body)["turnId"], "run-1");
  const RecordedRequest& call = requests[1];
  EXPECT_EQ(call.path, "/api/responses");
  EXPECT_EQ(call.header("Authorization"), "Bearer tok-a");
  EXPECT_EQ(call.header("Accept"), "text/event-stream");
  EXPECT_EQ(call.header("x-kiv-installation-id"), "inst-1");
  EXPECT_EQ(call.header("x-kiv-app-version"), "0.10.0");
  EXPECT_EQ(call.header("x-kiv-turn-id"), "run-1");
  const Json body = Json::parse(call.body);
  EXPECT_EQ(body["model"], "kiv-pro");
  EXPECT_EQ(body["localRunId"], "run-1");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["metadata"], (Json{{"clientSessionId", "s1"}, {"installationId", "inst-1"}, {"source", "api.messages"}}));
  // Nothing precedes the first call, so the field is absent altogether and not empty.
  EXPECT_FALSE(body.contains("previousResponseId"));
  EXPECT_EQ(body["input"][0]["content"][0]["text"], "Say hello");
  std::vector<std::string> tool_names;
  for (const Json& tool : body["tools"]) tool_names.push_back(tool["name"]);
  // The page's declarations and the memory tool, then the tools the script answers itself.
  ASSERT_GE(tool_names.size(), 5u);
  // The first five are compared in order: four from the fixture's catalogue, then "remember",
  // which the page did not declare. The script's own tools are only searched for, so their order
  // and any further names are left open.
  EXPECT_EQ(std::vector<std::string>(tool_names.begin(), tool_names.begin() + 5),
            (std::vector<std::string>{"get_layer", "copy_files", "update_plan", "request_user_input", "remember"}));
  for (const char* own : {"Read", "Write", "Edit", "Bash", "ToolSearch", "Skill", "Agent", "TaskOutput", "TaskStop"}) {
    EXPECT_NE(std::ranges::find(tool_names, own), tool_names.end()) << own;
  }

  send_turn("s1", "run-2", "Once more");
  serve_context("s1", "run-2");
  ASSERT_TRUE(wait_for([&] { return session_events("s1", "turn.completed").size() == 2; }));
  // The index counts model calls only. Among all requests, the registration of run-2 lies between
  // the two calls.
  EXPECT_EQ(model_calls().at(1)["previousResponseId"], "resp-1");
}

TEST_F(HarnessScriptTest, ARuntimeToolRunsInTheRuntimeAndItsAnswerReachesTheModel) {
  // The scenario is rewritten before the turn starts, so the runtime fake has an answer ready when
  // the tool is called.
  write_runtime_tools({{"get_layer", {{"structured", {{"ok", true}, {"data", {{"name", "Title Layer"}}}}}}}});
  start_session("s1", "host");
  responses_.stream(events_of(tool_reply("call-1", "get_layer", {{"name", "Title"}}, "resp-1")));
  responses_.stream(events_of(text_reply("It is the title.", "resp-2")));
  send_turn("s1", "run-1", "Read the title layer");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));

  const Json started = request_event("s1", "tool.started", "call-1");
  EXPECT_EQ(started["payload"]["toolName"], "get_layer");
  EXPECT_EQ(started["payload"]["target"], "runtime");
  EXPECT_EQ(request_event("s1", "tool.completed", "call-1")["payload"]["status"], "completed");
  EXPECT_FALSE(session_events("s1", "activity").empty());  // the host ran the invoke itself
  // No invoke event means that the page was not asked to run the tool; the webview test below
  // expects the opposite.
  EXPECT_TRUE(request_event("s1", "tool.invoke", "call-1").is_null());
  const auto outputs = model_call_outputs(1);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_NE(outputs[0].dump().find("Title Layer"), std::string::npos) << outputs[0];
  // The call continues resp-1, so its input begins with what is new, the output for call-1, and
  // not with the earlier conversation.
  EXPECT_EQ(model_calls().at(1)["input"][0]["callId"], "call-1");
  EXPECT_EQ(model_calls().at(1)["previousResponseId"], "resp-1");
}

TEST_F(HarnessScriptTest, AQuestionIsAnsweredThroughThePageAndAPlanGatesProjectChangesUntilApproved) {
  start_session("s1", "host");
  const Json question = {{"questions", Json::array({{{"header", "Size"}, {"question", "Which size?"}, {"options", Json::array()}}})}};
  const Json plan = {{"plan", Json::array({{{"step", "Copy the art"}, {"kind", "edit"}, {"status", "pending"}}})}};
  const Json copy = {{"items", Json::array({{{"from", "/nowhere/a.png"}, {"to", "/nowhere/b.png"}}})}};
  // Five replies make five model calls, and each output shows up one call later: the answer to q-1
  // in call 1, the refusal of c-1 in call 2, the approval of p-1 in call 3 and the result of c-2
  // in call 4.
  responses_.stream(events_of(tool_reply("q-1", "request_user_input", question, "resp-1")));
  responses_.stream(events_of(tool_reply("c-1", "copy_files", copy, "resp-2")));
  responses_.stream(events_of(tool_reply("p-1", "update_plan", plan, "resp-3")));
  responses_.stream(events_of(tool_reply("c-2", "copy_files", copy, "resp-4")));
  responses_.stream(events_of(text_reply("All done.", "resp-5")));
  send_turn("s1", "run-1", "1. ask me\n2. plan\n3. copy");
  serve_context("s1", "run-1");

  // The turn stands still until the page answers, so the request can be examined at leisure before
  // it is completed.
  ASSERT_TRUE(wait_for([&] { return !request_event("s1", "client_tool.request", "q-1").is_null(); }));
  const Json asked = request_event("s1", "client_tool.request", "q-1");
  EXPECT_EQ(asked["payload"]["phase"], "answer");
  EXPECT_EQ(asked["payload"]["question"]["questions"][0]["header"], "Size");
  complete_client_request("s1", asked, {{"answer", "Large"}});

  // The refused copy c-1 falls between the two requests. The test does nothing for it, so it has
  // to be settled without the page for the turn to get this far.
  ASSERT_TRUE(wait_for([&] { return !request_event("s1", "client_tool.request", "p-1").is_null(); }));
  const Json approval = request_event("s1", "client_tool.request", "p-1");
  EXPECT_EQ(approval["payload"]["phase"], "approval");
  EXPECT_FALSE(session_events("s1", "plan.updated").empty());
  // Taken while the approval is still open; after the answer below the plan would no longer read
  // "pending".
  const Json snapshot = invoke("harness_snapshot", {{"sessionId", "s1"}});
  EXPECT_EQ(snapshot["value"]["plan"]["approval"], "pending") << snapshot;
  EXPECT_EQ(snapshot["value"]["registry"]["mode"], "dorvane");
  complete_client_request("s1", approval, {{"answer", "Approve plan"}});

  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));
  EXPECT_EQ(model_call_outputs(1).at(0)["answer"], "Large");
  EXPECT_EQ(model_call_outputs(2).at(0)["error"]["code"], "PLAN_APPROVAL_REQUIRED");
  EXPECT_EQ(model_call_outputs(3).at(0)["approval"], "approved");
  // Once approved the copy ran in the core, which answered for its own reasons.
  EXPECT_NE(model_call_outputs(4).at(0).value(Json::json_pointer("/error/code"), std::string()), "PLAN_APPROVAL_REQUIRED");
  // The plan is announced more than once in a turn, so the latest event is the one that shows the
  // approval.
  EXPECT_EQ(session_events("s1", "plan.updated").back()["payload"]["plan"]["approval"], "approved");
}

// `renewed` is the token the page hands back, `model_calls` the number of requests that must then
// have reached the model route, and `error` the code that ends the turn, empty when the turn
// succeeds.
struct TokenCase {
  std::string name;
  std::string renewed;
  std::size_t model_calls;
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in messages; without
// it the struct would be shown as raw bytes.
void PrintTo(const TokenCase& token_case, std::ostream* out) { *out << token_case.name; }

class HarnessScriptTokenTest : public HarnessScriptTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(HarnessScriptTokenTest, ARefusedTokenIsRenewedThroughThePageOnce) {
  start_session("s1", "host");
  // The refusal answers the first call and the stream answers the retry. In the Blank case no
  // retry happens and the stream stays unused.
  responses_.refuse(401, R"({"error":{"code":"unauthorized"}})");
  responses_.stream(events_of(text_reply("Hello there", "resp-1")));
  send_turn("s1", "run-1", "hi");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] {
    for (const Json& control : session_events("s1", "host.control")) {
      if (control["payload"]["kind"] == "auth.refresh") return true;
    }
    return false;
  }));
  // The wait above only proves that the event exists; this pass fetches it for its generation and
  // controlId, which tie the answer to the request.
  Json refresh;
  for (const Json& control : session_events("s1", "host.control")) {
    if (control["payload"]["kind"] == "auth.refresh") refresh = control;
  }
  const Json answered = invoke("harness_control_result", {{"sessionId", "s1"},
                                                          {"generation", refresh["generation"]},
                                                          {"controlId", refresh["payload"]["controlId"]},
                                                          {"output", {{"sessionToken", GetParam().renewed}}}});
  ASSERT_EQ(answered["ok"], true) << answered;
  // One case ends in turn.completed and the other in an error. Waiting for either lets both share
  // this body without running into the time limit.
  ASSERT_TRUE(wait_for([&] {
    return !session_events("s1", "turn.completed").empty() || !session_events("s1", "error").empty();
  }));
  // Collected here instead of through model_calls() because the Authorization header is needed as
  // well as the body.
  const auto calls = [&] {
    std::vector<RecordedRequest> found;
    for (const auto& request : backend_.requests()) {
      if (request.path == kResponsesPath) found.push_back(request);
    }
    return found;
  }();
  // Renewed makes two calls, the refused one with tok-a and the retry with tok-b; Blank stops
  // after the first. This must be an ASSERT, since calls[1] is read next.
  ASSERT_EQ(calls.size(), GetParam().model_calls);
  if (GetParam().error.empty()) {
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer " + GetParam().renewed);
    EXPECT_TRUE(session_events("s1", "error").empty());
  } else {
    EXPECT_EQ(session_events("s1", "error").at(0)["payload"]["code"], GetParam().error);
  }
}

// The name generator puts the case name into the test's name, so names have to be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tokens, HarnessScriptTokenTest,
                         ::testing::Values(TokenCase{"Renewed", "tok-b", 2, ""},
                                           TokenCase{"Blank", " ", 1, "auth_required"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(HarnessScriptTest, RefusedCreditsAndARefusedBillingEndTheTurnWithTheirDetails) {
  start_session("s1", "host");
  responses_.refuse(402, R"({"error":{"code":"insufficient_credits","details":{"balance":1,"minimumRequired":5}}})");
  send_turn("s1", "run-1", "hi");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "error").empty(); }));
  const Json error = session_events("s1", "error")[0]["payload"];
  EXPECT_EQ(error["code"], "insufficient_credits");
  // The page gets the backend's own status and details inside the error event, here 402 and the
  // minimum of 5.
  EXPECT_EQ(error["backendError"]["status"], 402);
  EXPECT_EQ(error["backendError"]["details"]["minimumRequired"], 5);

  // Set only now, because the first turn had to pass its registration to reach the model and be
  // refused there.
  refuse_billing_ = true;
  const std::size_t calls = model_calls().size();
  send_turn("s1", "run-2", "again");
  // The context request has to be answered for this turn too, although its billing is going to be
  // refused.
  serve_context("s1", "run-2");
  // Errors of both turns add up in one list, so the second turn's error is entry 1.
  ASSERT_TRUE(wait_for([&] { return session_events("s1", "error").size() == 2; }));
  EXPECT_EQ(session_events("s1", "error")[1]["payload"]["code"], "BILLING_REGISTRATION_FAILED");
  EXPECT_EQ(session_events("s1", "error")[1]["payload"]["backendError"]["status"], 403);
  // An unchanged count shows that a refused registration stops the turn before the model is
  // called.
  EXPECT_EQ(model_calls().size(), calls);
}

TEST_F(HarnessScriptTest, CancellingMidStreamClosesTheModelCall) {
  start_session("s1", "host");
  // The stream stays open after this delta, so the turn cannot finish by itself and only the
  // cancel can end it.
  responses_.stream_and_hold({{{"event", "message.delta"}, {"messageId", "m1"}, {"delta", "Thinking"}}});
  send_turn("s1", "run-1", "long answer");
  serve_context("s1", "run-1");
  // The delta proves that the model call is in the middle of its stream; an earlier cancel could
  // arrive before the call was made.
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "assistant.delta").empty(); }));
  EXPECT_EQ(invoke("harness_cancel", {{"sessionId", "s1"}})["ok"], true);
  // Checked from the server's side: the script has to drop the connection, not just ignore what
  // still arrives on it.
  EXPECT_TRUE(backend_.wait_for_closed_connections(1, std::chrono::seconds(40)));
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));
  // A cancelled turn ends with the ordinary turn.completed event and is told apart by its stop
  // reason.
  EXPECT_EQ(session_events("s1", "turn.completed")[0]["payload"]["stopReason"], "cancelled");
}

TEST_F(HarnessScriptTest, AMessageInjectedDuringAToolWaitJoinsTheNextCall) {
  start_session("s1", "host");
  const Json question = {{"questions", Json::array({{{"header", "Size"}, {"question", "Which?"}, {"options", Json::array()}}})}};
  // The open question keeps the turn waiting, which gives the test a stretch of time in which a
  // message can be injected.
  responses_.stream(events_of(tool_reply("q-1", "request_user_input", question, "resp-1")));
  responses_.stream(events_of(text_reply("Blue and large.", "resp-2")));
  send_turn("s1", "run-1", "ask me");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !request_event("s1", "client_tool.request", "q-1").is_null(); }));
  const Json injected = invoke("harness_inject", {{"sessionId", "s1"}, {"runId", "run-1"}, {"messageId", "msg-2"}, {"prompt", "make it blue"}});
  ASSERT_EQ(injected["ok"], true) << injected;
  // The message has to be accepted before the question is answered, because the answer sets off
  // the next model call that should carry it.
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "input.injected").empty(); }));
  EXPECT_EQ(session_events("s1", "input.injected")[0]["payload"], (Json{{"accepted", true}, {"messageId", "msg-2"}}));
  complete_client_request("s1", request_event("s1", "client_tool.request", "q-1"), {{"answer", "Large"}});
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));
  const Json input = model_calls().at(1)["input"];
  // Entry 0 is the output of the question and entry 1 the injected message, so the tool's answer
  // keeps its place in front.
  ASSERT_EQ(input.size(), 2u) << input;
  EXPECT_EQ(input[1]["content"][0]["text"], "make it blue");
}

// The pid of the node process running the harness script of this test's resource folder.
pid_t sidecar_pid(const std::string& resources) {
  DIR* proc = opendir("/proc");
  // Stays 0 when nothing matches; with several matches the last one read wins.
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    // atoi gives 0 for entries such as "self" or "..", so only the numbered process folders pass.
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // A process may end while it is read; its command line then reads as empty.
    std::string cmdline;
    const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    // The process may have ended since the folder was listed; it is passed over.
    if (fd < 0) continue;
    char chunk[4096];
    // A command line can be longer than one chunk, so reading goes on until read returns 0 or
    // fails. What was gathered up to then is kept.
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) cmdline.append(chunk, static_cast<std::size_t>(got));
    ::close(fd);
    // The path includes this test's temporary folder, so the script of another test running at the
    // same time does not match. The host is started with the app folder alone, without the
    // script's path.
    if (cmdline.find(resources + "/KivSidecar/dist/main.js") != std::string::npos) found = pid;
  }
  closedir(proc);
  return found;
}

TEST_F(HarnessScriptTest, AKilledSidecarIsResumedFromTheLastResponse) {
  start_session("s1", "host");
  responses_.stream(events_of(text_reply("First answer", "resp-1")));
  responses_.stream(events_of(text_reply("Second answer", "resp-2")));
  send_turn("s1", "run-1", "hi");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));

  const pid_t pid = sidecar_pid((dir_.path() / "app/resources").string());
  // Must hold before the kill: with pid 0 the signal would go to the test's own process group.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The supervisor has handled the exit and started the script again.
  ASSERT_TRUE(wait_for([&] {
    // Asking for the restart count as well as the phase matters, because "running" alone could
    // still describe the child that was just killed.
    const Json status = invoke("harness_status", Json::object())["value"];
    return status["phase"] == "running" && status["restarts"] == 1;
  }));
  // The new process does not know the session, so it is started again with the id of the last
  // response. The helper waits for a second session.ready, since the first start left one behind.
  start_session("s1", "host", {{"resume", "resp-1"}});
  send_turn("s1", "run-2", "continue");
  serve_context("s1", "run-2");
  ASSERT_TRUE(wait_for([&] { return session_events("s1", "turn.completed").size() == 2; }));
  EXPECT_EQ(model_calls().at(1)["previousResponseId"], "resp-1");
  EXPECT_EQ(session_events("s1", "turn.completed")[1]["payload"]["outputText"], "Second answer");
}

// The tool call and the replies are like those of the runtime test, but the route "webview" makes
// the page carry out the tool and return its output.
TEST_F(HarnessScriptTest, AWebviewTurnHandsEveryCallToThePageAndLeavesBillingToIt) {
  start_session("s2", "webview");
  responses_.stream(events_of(tool_reply("call-1", "get_layer", {{"name", "Title"}}, "resp-1")));
  responses_.stream(events_of(text_reply("Read it.", "resp-2")));
  send_turn("s2", "run-1", "read");
  serve_context("s2", "run-1");
  ASSERT_TRUE(wait_for([&] { return !request_event("s2", "tool.invoke", "call-1").is_null(); }));
  const Json invoke_event = request_event("s2", "tool.invoke", "call-1");
  EXPECT_FALSE(invoke_event["payload"].contains("target"));
  // The turn waits for this result. The generation is taken from the event, as it is for the other
  // answers a page gives.
  const Json answered = invoke("harness_tool_result", {{"sessionId", "s2"},
                                                       {"requestId", "call-1"},
                                                       {"generation", invoke_event["generation"]},
                                                       {"output", {{"ok", true}, {"data", {{"name", "Page Layer"}}}}}});
  ASSERT_EQ(answered["ok"], true) << answered;
  ASSERT_TRUE(wait_for([&] { return !session_events("s2", "turn.completed").empty(); }));
  EXPECT_EQ(model_call_outputs(1).at(0)["data"]["name"], "Page Layer");
  // Any registration would show up here under another path, so this covers the billing half of the
  // test.
  for (const auto& request : backend_.requests()) EXPECT_EQ(request.path, kResponsesPath);

  // The log is read after the turn has completed. It must hold no rejected event and must not show
  // the session token from the start configuration.
  const std::string log = sidecar_log();
  EXPECT_EQ(log.find("invalid event"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-a"), std::string::npos) << log;
}

// One event loop serves every session: a pipe given to Read is refused at once, so neither the
// calling session nor any other waits on a writer that never comes.
TEST_F(HarnessScriptTest, ReadingAPipeAnswersAnErrorAndTheScriptGoesOnServingEverySession) {
  start_session("s1", "host");
  start_session("s2", "host");
  // Read is given a relative name below, so the pipe has to lie in the folder the host reports as
  // the project root.
  const Json paths = invoke("kiv_files_paths", Json::object());
  ASSERT_TRUE(paths["value"]["projectRoot"].is_string()) << paths;
  const std::filesystem::path project = paths["value"]["projectRoot"].get<std::string>();
  // Opening a pipe for reading normally blocks until someone opens it for writing, and this test
  // never does.
  ASSERT_EQ(::mkfifo((project / "pipe.txt").c_str(), 0600), 0) << project;
  responses_.stream(events_of(tool_reply("call-1", "Read", {{"file_path", "pipe.txt"}}, "resp-1")));
  responses_.stream(events_of(text_reply("That is a pipe.", "resp-2")));
  send_turn("s1", "run-1", "Read the pipe");
  serve_context("s1", "run-1");
  ASSERT_TRUE(wait_for([&] { return !session_events("s1", "turn.completed").empty(); }));
  EXPECT_EQ(model_call_outputs(1).at(0)["error"]["code"], "NOT_A_REGULAR_FILE") << model_call_outputs(1).at(0);

  // Replies are handed out by call order and not by session, so this one is queued after the first
  // turn has used up its two.
  responses_.stream(events_of(text_reply("Still answering.", "resp-3")));
  send_turn("s2", "run-2", "Are you there?");
  serve_context("s2", "run-2");
  ASSERT_TRUE(wait_for([&] { return !session_events("s2", "turn.completed").empty(); }));
  // The answer in s2 is the proof that the script still serves other sessions after the refused
  // read.
  EXPECT_EQ(session_events("s2", "turn.completed")[0]["payload"]["outputText"], "Still answering.");
}

}  // namespace
}  // namespace kiv::testing
