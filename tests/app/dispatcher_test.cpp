/*
 * Sends commands by name to an Application's dispatcher and checks whether each is taken and what
 * it answers. A test fills a CommandRegistry with bodies, moves it into the Application, and then
 * uses `call`, which waits a bounded time for a reply, or `dispatch` with its own callback.
 * Registration has to come first, because the registry is handed over at construction and checked
 * there against the command table. The outcome has two independent parts: `taken` says the name
 * was accepted, and `reply` may still be empty. Bodies run in one of three ways, as synchronous,
 * blocking or asynchronous commands, and the later tests tell these apart by thread and by order
 * of answers.
 */
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>

#include "app/app_commands.hpp"
#include "app/app_fixture.hpp"
#include "app/command_table.hpp"
#include "records/decode.hpp"

namespace kiv {
namespace {

using testing::call;
using testing::RecordingShell;

// The shell is created here and not handed back, so a test that has to read it builds its own
// Application, as RestartNeverAnswers does.
Application make_app(CommandRegistry bodies = all_command_bodies()) {
  return Application("/nonexistent", std::make_shared<RecordingShell>(), {}, std::move(bodies));
}

TEST(CommandTable, HoldsTheCommandsByKind) {
  const auto table = command_table();
  // The total is the sum of the three kinds below, 9 + 83 + 75 = 167, so adding a command means
  // changing both this number and one of those.
  ASSERT_EQ(table.size(), 167u);
  std::map<CommandKind, int> kinds;
  std::set<std::size_t> lengths;
  for (const auto& spec : table) {
    ++kinds[spec.kind];
    lengths.insert(spec.name.size());
    // Compares addresses, so the lookup has to return the table's own entry. Two entries with the
    // same name would fail here, since one lookup cannot return both.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(kinds[CommandKind::sync], 9);
  EXPECT_EQ(kinds[CommandKind::blocking], 83);
  EXPECT_EQ(kinds[CommandKind::async], 75);
  std::set<std::size_t> expected;
  // Name lengths run from 11 to 37 with gaps at 12, 34 and 36, which leaves 24 different lengths.
  // A new command whose name has a length outside this set fails the comparison.
  for (std::size_t n = 11; n <= 37; ++n) {
    if (n != 12 && n != 34 && n != 36) expected.insert(n);
  }
  EXPECT_EQ(lengths, expected);
}

TEST(Dispatcher, MatchesNamesExactly) {
  auto app = make_app();
  // The near misses differ from a real name by case, a blank at either end, a hyphen, or one
  // character too few or too many. The 38 letters are one more than the longest name in the table.
  // The last entry gives its length, 14 + 1 + 1 = 16, so that the zero byte and the `x` stay in
  // the name; a comparison that stopped at the zero byte would see only `get_app_status`.
  const struct {
    std::string name;
    bool known;
  } cases[] = {
      {"set_ui_locale", true},      {"Set_ui_locale", false},          {"SET_UI_LOCALE", false},
      {"set_ui_locale ", false},    {" set_ui_locale", false},         {"set-ui-locale", false},
      {"set_ui_local", false},      {"set_ui_locale_", false},         {"", false},
      {"harness_status", true},     {"plugin:window|hide", false},     {std::string(38, 'a'), false},
      {"read_local_delivery_expression", true}, {std::string("get_app_status\0x", 16), false},
  };
  for (const auto& c : cases) {
    // An unknown name gets no reply, so there is nothing to wait for and its limit is zero. For a
    // known name only `taken` is checked, not the content of the reply.
    auto outcome = call(app.dispatcher(), c.name, Json{{"locale", "zh"}}, std::chrono::milliseconds(c.known ? 5000 : 0));
    EXPECT_EQ(outcome.taken, c.known) << c.name;
    if (!c.known) {
      EXPECT_FALSE(outcome.reply) << c.name;
    }
  }
  // The name goes into the text untrimmed, which is why two blanks stand before `not`.
  EXPECT_EQ(command_not_found("set_ui_locale "), "Command set_ui_locale  not found");
}

TEST(Dispatcher, AnswersNotImplementedForACommandWithoutBody) {
  // With an empty registry the name is still in the table, so the command is taken and answered
  // with an error, unlike an unknown name, which gets no reply at all.
  auto app = make_app(CommandRegistry{});
  auto outcome = call(app.dispatcher(), "list_conversations", Json::object());
  ASSERT_TRUE(outcome.taken);
  ASSERT_TRUE(outcome.reply);
  EXPECT_EQ(*outcome.reply, std::unexpected(Json("not implemented: list_conversations")));
  EXPECT_FALSE(app.dispatcher().is_built("list_conversations"));
}

TEST(Dispatcher, RefusesBodiesThatDoNotFitTheTable) {
  const auto sync_body = [](AppHandle&, const Json&) -> CommandResult { return Json(nullptr); };
  CommandRegistry outside;
  outside.define_sync("no_such_command", sync_body);
  EXPECT_THROW(make_app(std::move(outside)), std::logic_error);
  CommandRegistry wrong_kind;
  // The table has this command as a blocking one, so a synchronous body for it is refused when the
  // application is built, not when the command is first called.
  wrong_kind.define_sync("list_conversations", sync_body);
  EXPECT_THROW(make_app(std::move(wrong_kind)), std::logic_error);
  CommandRegistry twice;
  twice.define_sync("harness_status", sync_body);
  // A duplicate is refused by `define_sync` itself, before any application exists.
  EXPECT_THROW(twice.define_sync("harness_status", sync_body), std::logic_error);
}

// A body that reads the arguments of the client-tool commands, in their declared order.
CommandResult read_begin_client_tool(AppHandle&, const Json& args) {
  constexpr std::string_view command = "harness_begin_client_tool";
  // Decoding stops at the first failure, so the order of these four steps decides which error is
  // reported. With `sessionId` missing and `generation` 1.5, the answer names `sessionId`.
  auto session = records::decode_argument<std::string>(args, command, "sessionId");
  if (!session) return command_error(session.error());
  auto generation = records::decode_argument<std::uint64_t>(args, command, "generation");
  if (!generation) return command_error(generation.error());
  auto request = records::decode_argument<std::string>(args, command, "requestId");
  if (!request) return command_error(request.error());
  auto epoch = records::decode_argument<std::uint64_t>(args, command, "claimEpoch");
  if (!epoch) return command_error(epoch.error());
  return Json{{"generation", *generation}};
}

TEST(Dispatcher, ReportsTheFirstArgumentFailure) {
  CommandRegistry bodies;
  register_app_commands(bodies);
  // Defining a name twice throws, so this and the next body only work for commands that
  // `register_app_commands` leaves undefined.
  bodies.define_sync("harness_begin_client_tool", read_begin_client_tool);
  bodies.define_sync("harness_client_tool_progress", [](AppHandle&, const Json& args) -> CommandResult {
    auto event = records::decode_argument<Json>(args, "harness_client_tool_progress", "event");
    if (!event) return command_error(event.error());
    return Json{{"event", *event}};
  });
  auto app = make_app(std::move(bodies));

  const Json good = {{"sessionId", "s"}, {"generation", 1}, {"requestId", "r"}, {"claimEpoch", 2}};
  // Copies the good arguments and sets one key, so each case departs from them in one place. A key
  // that is not there yet is added, as `unknown` is below.
  const auto with = [&](const char* key, Json value) {
    Json args = good;
    args[key] = std::move(value);
    return args;
  };
  // Carries two faults at once, a missing `sessionId` and a fractional `generation`, to show that
  // the earlier argument wins.
  Json missing_session = with("generation", 1.5);
  missing_session.erase("sessionId");
  const struct {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"set_ui_locale", Json::object(),
       "invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"},
      {"set_ui_locale", Json::array({"zh"}),
       "invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"},
      {"set_ui_locale", Json{{"locale", nullptr}},
       "invalid args `locale` for command `set_ui_locale`: invalid type: null, expected a string"},
      {"harness_begin_client_tool", with("generation", -1),
       "invalid args `generation` for command `harness_begin_client_tool`: invalid value: integer `-1`, expected u64"},
      {"harness_begin_client_tool", with("generation", 1.5),
       "invalid args `generation` for command `harness_begin_client_tool`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"harness_begin_client_tool", missing_session,
       "invalid args `sessionId` for command `harness_begin_client_tool`: command harness_begin_client_tool missing "
       "required key sessionId"},
  };
  for (const auto& c : cases) {
    auto outcome = call(app.dispatcher(), c.name, c.args);
    ASSERT_TRUE(outcome.reply) << c.name;
    EXPECT_EQ(*outcome.reply, std::unexpected(Json(c.error))) << c.args.dump();
  }

  // Keys the body does not ask for are ignored. For an argument decoded as Json, null is a value
  // and is passed on, whereas the string `locale` above refuses it.
  auto extra_keys = call(app.dispatcher(), "harness_begin_client_tool", with("unknown", true));
  EXPECT_EQ(*extra_keys.reply, Json({{"generation", 1}}));
  auto null_event = call(app.dispatcher(), "harness_client_tool_progress", with("event", nullptr));
  EXPECT_EQ(*null_event.reply, Json({{"event", nullptr}}));
}

TEST(Dispatcher, ReportsAThrowingBlockingBodyAsAFailedBackgroundTask) {
  CommandRegistry bodies;
  bodies.define_blocking("list_conversations", [](AppHandle&, const Json&) -> CommandResult {
    throw std::runtime_error("disk on fire");
  });
  // Atomic because the body writes it on another thread while the test thread reads it.
  std::atomic<std::thread::id> body_thread;
  bodies.define_blocking("list_conversation_backups", [&](AppHandle&, const Json&) -> CommandResult {
    body_thread = std::this_thread::get_id();
    return Json::array();
  });
  auto app = make_app(std::move(bodies));
  auto failed = call(app.dispatcher(), "list_conversations", Json::object());
  ASSERT_TRUE(failed.reply);
  EXPECT_EQ(*failed.reply, std::unexpected(Json("background task failed: disk on fire")));

  auto fine = call(app.dispatcher(), "list_conversation_backups", Json::object());
  EXPECT_EQ(*fine.reply, Json::array());
  // A thread id that was never set would also differ from this one. The array compared just above
  // is what shows that the body ran.
  EXPECT_NE(body_thread.load(), std::this_thread::get_id());
}

TEST(Dispatcher, AnswersAsynchronousCommandsInTheOrderTheyFinish) {
  CommandRegistry bodies;
  register_app_commands(bodies);
  // The handle is taken by value, so it lives in the coroutine's frame and is still valid after
  // the wait.
  bodies.define_async("harness_warmup", [](AppHandle app, Json) -> asio::awaitable<CommandResult> {
    asio::steady_timer timer(app.executor(), std::chrono::milliseconds(300));
    co_await timer.async_wait(asio::use_awaitable);
    co_return Json("slow");
  });
  bodies.define_async("harness_start_session", [](AppHandle, Json) -> asio::awaitable<CommandResult> {
    co_return Json("fast");
  });
  auto app = make_app(std::move(bodies));

  std::mutex mutex;
  std::vector<std::string> order;
  std::promise<void> both;
  auto record = [&](CommandResult result) {
    std::lock_guard lock(mutex);
    order.push_back(result->get<std::string>());
    // Fulfilled at the third answer, once `fast`, `en` and `slow` are all in. The mutex is needed
    // because answers may arrive on different threads.
    if (order.size() == 3) both.set_value();
  };
  ASSERT_TRUE(app.dispatcher().dispatch("harness_warmup", Json::object(), record));
  ASSERT_TRUE(app.dispatcher().dispatch("harness_start_session", Json::object(), record));
  // A synchronous command answers before dispatch returns, so it overtakes the slow one.
  ASSERT_TRUE(app.dispatcher().dispatch("set_ui_locale", Json{{"locale", "en"}}, record));
  {
    // `fast` may or may not have arrived by now, so nothing is claimed about it. `slow` is still
    // held by its 300 ms timer.
    std::lock_guard lock(mutex);
    EXPECT_NE(std::find(order.begin(), order.end(), "en"), order.end());
    EXPECT_EQ(std::find(order.begin(), order.end(), "slow"), order.end());
  }
  ASSERT_EQ(both.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The asynchronous answers come in the order the commands finish, not the order of the calls.
  EXPECT_EQ(order.back(), "slow");
}

TEST(Dispatcher, RestartNeverAnswers) {
  auto shell = std::make_shared<RecordingShell>();
  Application app("/nonexistent", shell);
  // The 100 ms is the time spent waiting for a reply that must not come. The command is taken all
  // the same, and the shell's counter shows that it had its effect.
  auto outcome = call(app.dispatcher(), "restart_kiv_after_update", Json::object(), std::chrono::milliseconds(100));
  EXPECT_TRUE(outcome.taken);
  EXPECT_FALSE(outcome.reply);
  EXPECT_EQ(shell->restarts(), 1);
}

}  // namespace
}  // namespace kiv
