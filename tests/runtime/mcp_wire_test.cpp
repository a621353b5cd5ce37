/*
 * Exercises the client's side of the wire to a runtime: routing of answers, the exact bytes
 * written, logging, the line limit, closing and stopping. Each test but the last starts a fake as
 * a child process, with a scenario that scripts its behaviour, and then checks the answers, the
 * client's shared state, the bytes or records the fake kept, or the processes left. The child
 * works at its own pace, so effects that no answer confirms are polled for with a time limit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fake_runtime.hpp"
#include "runtime/mcp_client.hpp"
#include "runtime/mcp_wire.hpp"
#include "runtime/runtime_sidecar.hpp"

namespace kiv {
namespace {

using testing::AsyncRuntime;
using testing::FakeRuntime;

std::shared_ptr<McpClient> spawn(AsyncRuntime& async, const FakeRuntime& fake) {
  auto client = spawn_runtime_client(fake.launch_spec(), async.executor());
  EXPECT_TRUE(client) << client.error();
  return *client;
}

// Sends one request with the given id and waits for its answer (none: dropped).
std::optional<McpAnswer> ask(AsyncRuntime& async, McpClient& client, const std::string& method, std::uint64_t id) {
  // The coroutine uses the lambda's reference captures after it is suspended. They stay valid
  // because run() blocks until the coroutine has finished, within this same expression.
  return async.run([&]() -> asio::awaitable<std::optional<McpAnswer>> {
    auto sending = send_runtime_request(client, method, id, Json::object());
    auto receiver = co_await std::move(sending);
    // A failed send becomes an ordinary error answer, so callers compare it just like an error
    // that arrived later.
    if (!receiver) co_return McpAnswer(receiver.error());
    co_return co_await receiver->receive();
  }());
}

// Folds the three outcomes, dropped, error and result, into one string, so a test can state any of
// them as a single expected text.
std::string answer_text(const std::optional<McpAnswer>& answer) {
  if (!answer) return "<dropped>";
  if (const auto* error = std::get_if<McpError>(&*answer)) return "error: " + runtime_client_error_text(*error);
  return std::get<Json>(*answer).dump();
}

struct ReplyCase {
  const char* name;
  std::vector<std::string> lines;
  std::string expected;
};

TEST(RuntimeWire, RepliesAreRoutedByIntegerIdAndReadThroughErrorAndResult) {
  // All lines of a row are sent in reply to one request with id 5. In the first row "5" and 5.0
  // come before the integer 5; had either been routed, the answer would read "string" or "float".
  // An error without a numeric code becomes -32603, and one without a message "unknown error". The
  // mere presence of "error" decides, so a null one beats the result next to it, while a reply
  // with neither is a null result.
  const std::vector<ReplyCase> cases = {
      {"string and float ids are ignored",
       {R"({"id":"5","jsonrpc":"2.0","result":{"from":"string"}})" "\n",
        R"({"id":5.0,"jsonrpc":"2.0","result":{"from":"float"}})" "\n",
        R"({"id":5,"jsonrpc":"2.0","result":{"from":"integer"}})" "\n"},
       R"({"from":"integer"})"},
      {"an error holding only a string code",
       {R"({"error":{"code":"x"},"id":5,"jsonrpc":"2.0"})" "\n"},
       "error: Kiv Runtime returned JSON-RPC error -32603: unknown error"},
      {"neither result nor error", {R"({"id":5,"jsonrpc":"2.0"})" "\n"}, "null"},
      {"a null error beside a result", {R"({"error":null,"id":5,"jsonrpc":"2.0","result":{}})" "\n"},
       "error: Kiv Runtime returned JSON-RPC error -32603: unknown error"},
      {"an error with code, message and data",
       {R"({"error":{"code":-32602,"data":{"x":1},"message":"bad"},"id":5,"jsonrpc":"2.0"})" "\n"},
       "error: Kiv Runtime returned JSON-RPC error -32602: bad"},
      {"a line ended by CR LF after blank and non-JSON lines",
       {"   \n", "\r\n", "hello\n", R"({"id":5,"jsonrpc":"2.0","result":[1]})" "\r\n"},
       "[1]"},
  };
  auto& async = AsyncRuntime::shared();
  for (const auto& c : cases) {
    FakeRuntime fake("raw", Json{{"onRequest", {{"t", c.lines}}}});
    auto client = spawn(async, fake);
    EXPECT_EQ(answer_text(ask(async, *client, "t", 5)), c.expected) << c.name;
    // Lines that are skipped or malformed must not end the connection.
    EXPECT_FALSE(client->shared->closed.load()) << c.name;
  }
}

TEST(RuntimeWire, RpcErrorKeepsItsData) {
  auto& async = AsyncRuntime::shared();
  // The fake replaces {id} with the id of the request it answers, here 7; as it stands the line is
  // not JSON.
  FakeRuntime fake("raw", Json{{"onRequest",
                                {{"t", {R"({"error":{"code":-32602,"data":{"x":1},"message":"bad"},"id":{id},"jsonrpc":"2.0"})"
                                        "\n"}}}}});
  auto client = spawn(async, fake);
  const auto answer = ask(async, *client, "t", 7);
  ASSERT_TRUE(answer && std::holds_alternative<McpError>(*answer));
  const auto* rpc = std::get<McpError>(*answer).rpc();
  ASSERT_NE(rpc, nullptr);
  EXPECT_EQ(*rpc, (McpRpcError{-32602, "bad", Json{{"x", 1}}}));
}

TEST(RuntimeWire, WritesCompactSortedLinesAndAnswersTheRuntimesOwnRequests) {
  auto& async = AsyncRuntime::shared();
  // These lines go out without being asked for. Each has both an id and a method, which makes it a
  // request to the client and not an answer.
  FakeRuntime fake("raw", Json{{"startLines",
                                {R"({"id":"abc","jsonrpc":"2.0","method":"ping"})" "\n",
                                 R"({"id":9,"jsonrpc":"2.0","method":"roots/list","params":{}})" "\n"}},
                               {"onRequest", {{"t", {R"({"id":{id},"jsonrpc":"2.0","result":{}})" "\n"}}}}});
  auto client = spawn(async, fake);
  // The id goes back in the type it came in: "abc" as a string, 9 as a number. Only ping gets a
  // result; the other method is refused with -32601.
  const std::string ping = R"({"id":"abc","jsonrpc":"2.0","result":{}})" "\n";
  const std::string refused =
      R"({"error":{"code":-32601,"message":"Kiv Desktop does not handle roots/list"},"id":9,"jsonrpc":"2.0"})" "\n";
  // The reader answers the runtime's requests in the order they came, one at a time.
  for (int i = 0; i < 300 && fake.received_bytes() != ping + refused; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both replies must be recorded before the next request is sent, or the byte comparison at the
  // end could find them in another order.
  ASSERT_EQ(fake.received_bytes(), ping + refused);
  ASSERT_EQ(answer_text(ask(async, *client, "t", 5)), "{}");
  async.run([&]() -> asio::awaitable<int> {
    const std::string method = "notifications/initialized";
    // Null params are left out of the line altogether, whereas the empty object sent by ask() is
    // written as {}.
    auto notice = send_runtime_notification(*client, method, Json(nullptr));
    co_await std::move(notice);
    co_return 0;
  }());
  const std::string expected_tail =
      R"({"id":5,"jsonrpc":"2.0","method":"t","params":{}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
  // A notification has no answer to wait for, so the record file is polled, for about two seconds
  // at most.
  for (int i = 0; i < 200 && fake.received_bytes().find("notifications/initialized") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fake.received_bytes(), ping + refused + expected_tail);
}

TEST(RuntimeWire, LogsNonJsonLinesAndMessageNotificationsAndEchoesStderr) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("raw", Json{{"startLines",
                                {"hello\n", "  \n", R"({"jsonrpc":"2.0","method":"notifications/progress"})" "\n",
                                 R"({"jsonrpc":"2.0","method":"notifications/message"})" "\n"}},
                               {"stderrLines", {"first", std::string(2500, 'e')}},
                               {"onRequest", {{"t", {R"({"id":{id},"jsonrpc":"2.0","result":1})" "\n"}}}}});
  ::testing::internal::CaptureStderr();
  // Capturing has already begun, because the fake writes its start lines as soon as it runs.
  auto client = spawn(async, fake);
  ASSERT_EQ(answer_text(ask(async, *client, "t", 1)), "1");
  // Stderr is a separate stream from the answers, so the answer above does not prove that both of
  // its lines have arrived.
  for (int i = 0; i < 300 && runtime_stderr_tail(*client).size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // "hello" counts as 5 bytes: the line break is not included.
  EXPECT_NE(logged.find(R"({"bytes":5,"error":)"), std::string::npos) << logged;
  EXPECT_NE(logged.find(R"("event":"runtime.stdout.non_json","source":"kiv-desktop"})"), std::string::npos);
  // A message notification without params is logged with null. The progress notification must
  // leave no trace, as the next check shows.
  EXPECT_NE(logged.find(R"({"event":"notification","params":null,"source":"kiv-runtime"})"), std::string::npos);
  EXPECT_EQ(logged.find("progress"), std::string::npos);
  EXPECT_NE(logged.find("[kiv-runtime] first\n"), std::string::npos);
  // The echo carries all 2500 characters, while the tail kept in memory cuts the same line to
  // 2000.
  EXPECT_NE(logged.find("[kiv-runtime] " + std::string(2500, 'e') + "\n"), std::string::npos);
  const auto tail = runtime_stderr_tail(*client);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail[0], "first");
  EXPECT_EQ(tail[1], std::string(2000, 'e'));
}

TEST(RuntimeWire, ReadsA64MiBLineAndClosesOnOneByteMore) {
  auto& async = AsyncRuntime::shared();
  // The limit includes the line break. A line of 67108864 bytes is accepted and logged as 67108863
  // without its break; one byte more closes the client.
  for (const std::size_t bytes : {kRuntimeMaxLineBytes, kRuntimeMaxLineBytes + 1}) {
    // The long line is not JSON: read whole, it is logged with its length and skipped.
    FakeRuntime fake("raw", Json{{"bigLine", {{"bytes", bytes}}},
                                 {"onRequest", {{"t", {R"({"id":{id},"jsonrpc":"2.0","result":"after"})" "\n"}}}}});
    ::testing::internal::CaptureStderr();
    auto client = spawn(async, fake);
    const auto answer = ask(async, *client, "t", 1);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (bytes == kRuntimeMaxLineBytes) {
      EXPECT_EQ(answer_text(answer), R"("after")");
      EXPECT_NE(logged.find(R"({"bytes":67108863,)"), std::string::npos) << logged.substr(0, 300);
      EXPECT_FALSE(client->shared->closed.load());
    } else {
      // The text is the same whether the close comes before or after the request is sent, since
      // the close reason answers both pending and later requests.
      EXPECT_EQ(answer_text(answer), "error: Kiv Runtime stdout failed: Kiv Runtime sent an oversized message");
    }
  }
}

TEST(RuntimeClient, TheFirstCloseWinsAndFailsPendingAndLaterRequests) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("raw", Json::object());
  auto client = spawn(async, fake);
  // Returns once the request is sent, with the receiver still open. The empty scenario scripts no
  // reply, so the request is pending when the client is closed.
  auto pending = async.run(send_runtime_request(*client, "t", 3, Json::object()));
  ASSERT_TRUE(pending);
  close_runtime_client(*client->shared, "first reason");
  close_runtime_client(*client->shared, "second reason");
  EXPECT_EQ(answer_text(async.run(pending->receive())), "error: first reason");
  EXPECT_EQ(runtime_client_last_error(*client), "first reason");
  EXPECT_TRUE(client->shared->pending.empty());
  // The later request must fail before anything is written, so the bytes recorded by the fake may
  // not change.
  const auto before = fake.received_bytes();
  EXPECT_EQ(answer_text(ask(async, *client, "t", 4)), "error: first reason");
  EXPECT_EQ(fake.received_bytes(), before);
}

TEST(RuntimeClient, RequestWithTimeoutGivesUpAndAnnouncesTheCancellation) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("raw", Json::object());
  auto client = spawn(async, fake);
  const std::string method = "tools/list";
  // The empty scenario gives no answer, so the 150 ms always run out. The request gets id 1, the
  // first from the client's counter, and the cancellation must name the same id.
  auto answer = async.run(runtime_request_with_timeout(*client, method, Json::object(), std::chrono::milliseconds(150)));
  ASSERT_FALSE(answer);
  EXPECT_EQ(runtime_client_error_text(answer.error()), "Kiv Runtime did not answer tools/list within 150 ms.");
  // The entry has to go at the timeout, or abandoned requests would pile up in the map.
  EXPECT_TRUE(client->shared->pending.empty());
  for (int i = 0; i < 200 && fake.received_bytes().find("cancelled") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(fake.received_bytes(),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})" "\n"
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"timeout","requestId":1}})" "\n");
}

TEST(RuntimeClient, StopEndsARuntimeThatExitsOnEndOfInputWithinTheWait) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("raw", Json{{"echo", true}});
  auto client = spawn(async, fake);
  // One answered request first: the runtime is reading its input (a loaded machine can take
  // longer than the wait just to start Node), so the time measured is the stop alone.
  ASSERT_TRUE(ask(async, *client, "ping", 1).has_value());
  const auto started = std::chrono::steady_clock::now();
  stop_runtime_process(*client, std::chrono::milliseconds(800));
  // Taking less than the 800 ms allowed shows that the runtime left by itself when its input
  // ended, and was not killed after the full wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
  EXPECT_TRUE(client->shared->closed.load());
  EXPECT_TRUE(testing::wait_process_gone(*client->pid, 1000));
}

TEST(RuntimeClient, StopKillsTheWholeGroupOfARuntimeThatIgnoresEndOfInput) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("sdk", Json{{"ignoreStdinEnd", true}});
  auto client = spawn(async, fake);
  // The pid must be known before the stop, because afterwards the fake can no longer report it.
  const auto grandchild = fake.wait_for_records("grandchild", 1);
  ASSERT_EQ(grandchild.size(), 1u);
  const long grandchild_pid = grandchild[0]["pid"];
  stop_runtime_process(*client, std::chrono::milliseconds(800));
  // Checked without waiting: the stop may return only once the runtime is gone. The grandchild
  // gets a short grace below; its end shows that the whole group was killed, not just the direct
  // child.
  EXPECT_FALSE(testing::process_alive(*client->pid));
  EXPECT_TRUE(testing::wait_process_gone(grandchild_pid, 500));
  async.run(wait_runtime_client_closed(*client));
  EXPECT_TRUE(client->shared->closed.load());
}

TEST(RuntimeClient, ReleasingTheLastReferenceEndsTheWholeGroup) {
  auto& async = AsyncRuntime::shared();
  FakeRuntime fake("sdk", Json{{"ignoreStdinEnd", true}});
  auto client = spawn(async, fake);
  const auto grandchild = fake.wait_for_records("grandchild", 1);
  ASSERT_EQ(grandchild.size(), 1u);
  // Copied out first, since the reset below leaves no client to ask.
  const long pid = *client->pid;
  // This is the only reference the test holds, and no stop is called: releasing the client alone
  // has to end a runtime that ignores the end of its input.
  client.reset();
  EXPECT_TRUE(testing::wait_process_gone(pid, 3000));
  EXPECT_TRUE(testing::wait_process_gone(grandchild[0]["pid"].get<long>(), 500));
}

TEST(RuntimeClient, ExitTextsNameTheCodeOrTheSignal) {
  EXPECT_EQ(runtime_exit_text(ExitStatus{1, std::nullopt}), "Kiv Runtime exited (exit code: 1).");
  // 3221225477 is 0xc0000005 and does not fit a positive int, so it is stored as -1073741819. Such
  // codes are shown as unsigned hex, small ones like 1 in decimal.
  EXPECT_EQ(runtime_exit_text(ExitStatus{static_cast<int>(3221225477u), std::nullopt}),
            "Kiv Runtime exited (exit code: 0xc0000005).");
  EXPECT_EQ(runtime_exit_text(ExitStatus{std::nullopt, 9}), "Kiv Runtime exited (signal: 9).");
}

}  // namespace
}  // namespace kiv
