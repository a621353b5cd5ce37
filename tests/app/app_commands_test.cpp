/*
 * Drives the application core through its commands, links, menu clicks and start-up steps, and
 * checks what reaches a recording window shell. A command goes through the dispatcher and comes
 * back as an optional reply that holds either a JSON answer or a JSON error, while window and
 * event effects are read from the shell's own records. The link and menu tests wait on the shell
 * for the Quick window, because it may open after the triggering call has returned. The start-up
 * tests swap the setup and stop steps for recorders and compare the order in which they ran.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_commands.hpp"
#include "app/app_fixture.hpp"
#include "app/app_menu.hpp"
#include "app/windows.hpp"
#include "base/unicode.hpp"
#include "runtime/ui_locale.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::call;
using testing::RecordingShell;

// Everything written to the standard error stream while it lives.
class CapturedStderr {
 public:
  // Keeps a duplicate of the current standard error so that restore() can put it back. The flush
  // comes before the switch, so text buffered earlier goes to the old destination and not into the
  // capture.
  CapturedStderr() : saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const auto file = dir_.path() / "stderr";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file and keeps it open, so the extra descriptor can be
    // closed.
    dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  // Ends the capture before reading: restore() flushes what is still buffered into the file.
  // Anything written to standard error after this call is no longer recorded.
  std::string text() {
    restore();
    std::ifstream in(dir_.path() / "stderr");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Runs at most once per object: saved_ becomes -1 after the first pass, so the destructor does
  // nothing when text() has already put the stream back.
  void restore() {
    if (saved_ < 0) return;
    // Must come before dup2, or buffered text would end up on the original stream and be absent
    // from the file.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // Destroyed only after the destructor body has run, so standard error has left the file by the
  // time its folder goes away.
  testing::ScopedTempDir dir_;
  int saved_;
};

// The rows run in order against one application, so they also build up the remembered choice. "
// ZH_tw\t" is trimmed and lower-cased, its first two letters give "zh", and the answer is "zh-CN".
// An unsupported locale is a successful call that answers null, not an error.
TEST(UiLocale, NormalisesByTheFirstTwoLettersAndKeepsTheLastSupportedChoice) {
  const struct {
    std::string input;
    Json answer;
  } cases[] = {
      {" ZH_tw\t", "zh-CN"}, {"English", "en"}, {"EN-us", "en"},     {"fr", nullptr},
      {"", nullptr},         {"z", nullptr},    {"\u3000zh\u00a0", "zh-CN"},
      {"\uff5a\uff48", nullptr},  // full-width letters are not lower-cased
  };
  Application app("/nonexistent", std::make_shared<RecordingShell>());
  EXPECT_TRUE(ui_locale_env(app.handle()).empty());  // nothing chosen before the first call
  for (const auto& c : cases) {
    // The reply is unwrapped twice below: once for the optional that says an answer came, once for
    // the result that holds the value.
    auto outcome = call(app.dispatcher(), "set_ui_locale", Json{{"locale", c.input}});
    ASSERT_TRUE(outcome.reply);
    EXPECT_EQ(**outcome.reply, c.answer) << c.input;
  }
  // The last supported choice was zh; fr afterwards leaves it in place.
  call(app.dispatcher(), "set_ui_locale", Json{{"locale", "fr"}});
  // The value comes from the row with Unicode spaces around "zh", the last supported one in the
  // table. The earlier "en" rows have been overwritten.
  const std::vector<std::pair<std::string, std::string>> expected = {{"KIV_UI_LOCALE", "zh-CN"}};
  EXPECT_EQ(ui_locale_env(app.handle()), expected);
  // The choice belongs to that application, not to the process.
  Application other("/nonexistent", std::make_shared<RecordingShell>());
  EXPECT_TRUE(ui_locale_env(other.handle()).empty());
}

// The prefix includes its trailing space, is case-sensitive and must start the line.
// "KIV_PERF_TURN " is 14 characters, so 486 more reach the limit of 500 and 487 exceed it.
// "KIV_RENDERER_ERROR " is 19, so 482 more make 501 and are refused.
TEST(PageLog, AcceptsOnlyPrefixedSingleLinesOfAtMost500Characters) {
  const std::string three_byte = "\u6f22";  // one character, three bytes
  // Grows to 400 characters: the 14 of the prefix and 386 of three bytes each, 1172 bytes in all.
  // It is accepted, which shows that the limit counts characters and not bytes.
  std::string multibyte = "KIV_PERF_TURN ";
  while (scalar_count(multibyte) < 400) multibyte += three_byte;
  const struct {
    std::string line;
    bool perf;
    bool renderer;
  } cases[] = {
      {"KIV_PERF_TURN ", true, false},
      {"kiv_perf_turn x", false, false},
      {"KIV_PERF_TURNx", false, false},
      {" KIV_PERF_TURN x", false, false},
      {"KIV_PERF_TURN " + std::string(486, 'a'), true, false},  // 500 characters
      {"KIV_PERF_TURN " + std::string(487, 'a'), false, false},  // 501 characters
      {multibyte, true, false},
      {"KIV_PERF_TURN a\rb", false, false},
      {"KIV_PERF_TURN a\n", false, false},
      {"KIV_RENDERER_DIAG ", false, true},
      {"KIV_RENDERER_ERROR boom", false, true},
      {"KIV_RENDERER_ERROR", false, false},
      {"KIV_RENDERER_ERROR " + std::string(482, 'x'), false, false},
  };
  for (const auto& c : cases) {
    // A failure prints the length in bytes instead of the line, which can be hundreds of
    // characters long or contain line breaks.
    EXPECT_EQ(is_turn_perf_line(c.line), c.perf) << c.line.size();
    EXPECT_EQ(is_renderer_log_line(c.line), c.renderer) << c.line.size();
  }
}

// Capturing starts after the application is built, so output from its construction cannot enter
// the comparison. The four calls cover an accepted line, a line break inside the text, a prefix
// without its trailing space, and an absent argument.
TEST(PageLog, WritesAcceptedLinesToStandardErrorAndRefusesTheRest) {
  Application app("/nonexistent", std::make_shared<RecordingShell>());
  CapturedStderr captured;
  auto accepted = call(app.dispatcher(), "perf_log_turn", Json{{"line", "KIV_PERF_TURN turn=1 ms=20"}});
  auto refused = call(app.dispatcher(), "perf_log_turn", Json{{"line", "KIV_PERF_TURN a\nb"}});
  auto renderer = call(app.dispatcher(), "renderer_log_error", Json{{"line", "KIV_RENDERER_ERROR"}});
  auto missing = call(app.dispatcher(), "renderer_log_error", Json::object());
  // Comparing the whole text, not searching it, proves that the refused lines left no trace and
  // that the accepted one got exactly one newline.
  EXPECT_EQ(captured.text(), "KIV_PERF_TURN turn=1 ms=20\n");
  EXPECT_EQ(*accepted.reply, Json(nullptr));
  EXPECT_EQ(*refused.reply, std::unexpected(Json("Invalid turn performance log")));
  EXPECT_EQ(*renderer.reply, std::unexpected(Json("Invalid renderer error log")));
  EXPECT_EQ(*missing.reply, std::unexpected(Json("invalid args `line` for command `renderer_log_error`: command "
                                                 "renderer_log_error missing required key line")));
}

TEST(Windows, ShowsTheMainWindowAndTheQuickWindow) {
  auto shell = std::make_shared<RecordingShell>();
  Application app("/nonexistent", shell);
  EXPECT_EQ(*call(app.dispatcher(), "show_main_window", Json::object()).reply, Json({{"ok", true}}));
  EXPECT_EQ(shell->main_shown(), 1);
  EXPECT_EQ(*call(app.dispatcher(), "show_quick_kiv", Json::object()).reply, Json({{"ok", true}}));
  // The failure stays set for later calls, so the successful call has to come first. The shell's
  // text must come back unchanged as the command's error.
  shell->fail_quick_window("failed to create Quick Kiv window: no display");
  EXPECT_EQ(*call(app.dispatcher(), "show_quick_kiv", Json::object()).reply,
            std::unexpected(Json("failed to create Quick Kiv window: no display")));
}

TEST(DeepLinks, RecognisesTheQuickWindowLink) {
  const struct {
    std::string url;
    bool quick;
  } cases[] = {
      {"kiv://quick-kiv", true},        {"kiv://quick-kiv/x?y=1", true}, {"kiv:quick-kiv", true},
      {"kiv:///quick-kiv/", true},      {"kiv://other/quick-kiv", true}, {"kiv://QUICK-KIV", false},
      {"KIV://quick-kiv", false},       {"kiv://other/x", false},        {"https://quick-kiv", false},
  };
  for (const auto& c : cases) {
    const auto link = parse_link(c.url);
    // Rows that must not open the window still have to parse, so their false comes from
    // opens_quick_window. The assertion also guards the dereference that follows.
    ASSERT_TRUE(link) << c.url;
    EXPECT_EQ(opens_quick_window(*link), c.quick) << c.url;
  }
  EXPECT_FALSE(parse_link("no scheme here"));
}

TEST(DeepLinks, EmitsOnlyKivLinksAndOpensTheQuickWindowAfterTheEvent) {
  auto shell = std::make_shared<RecordingShell>();
  Application app("/nonexistent", shell);
  // Three links go in: the https one is dropped, and the two kiv links travel together in a single
  // event, in their given order.
  emit_deep_link_urls(app.handle(), {"https://example.com", "kiv://quick-kiv", "kiv://quick-kiv/again"});
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "kiv-deep-link");
  EXPECT_EQ(Json::parse(events[0].second), Json({{"urls", {"kiv://quick-kiv", "kiv://quick-kiv/again"}}}));
  EXPECT_EQ(shell->quick_shown(), 0);  // not before the delay
  // The 30 seconds are only an upper bound; the wait ends as soon as the shell reports the window.
  ASSERT_TRUE(shell->wait_quick_shown(1, std::chrono::seconds(30)));
  // One window for two matching links: a second would come within the same delay.
  EXPECT_FALSE(shell->wait_quick_shown(2, kQuickWindowLinkDelay + std::chrono::milliseconds(100)));

  // With no kiv link left, no event is sent at all, not even one with an empty list, so the count
  // stays at the one from the first call.
  emit_deep_link_urls(app.handle(), {"https://example.com", "mailto:a@b.c"});
  EXPECT_EQ(shell->events().size(), 1u);
}

// The first argument is the program name and the rest are candidates. None, or two at once, hands
// over nothing; exactly one link is emitted. The main window comes up each time, hence three shows
// for one event.
TEST(DeepLinks, SecondStartHandsOverOneLinkAndShowsTheMainWindow) {
  auto shell = std::make_shared<RecordingShell>();
  Application app("/nonexistent", shell);
  handle_second_instance(app.handle(), {"kiv_desktop"});
  handle_second_instance(app.handle(), {"kiv_desktop", "kiv://a", "kiv://b"});
  EXPECT_TRUE(shell->events().empty());
  handle_second_instance(app.handle(), {"kiv_desktop", "kiv://settings"});
  EXPECT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->main_shown(), 3);
}

TEST(AppHandle, ChecksEventNamesAndKeepsTheFirstStateOfAType) {
  auto shell = std::make_shared<RecordingShell>();
  AppHandle app("/res", shell);
  EXPECT_TRUE(app.emit_app_event("kiv-memory-changed", Json{{"a", 1}}));
  EXPECT_TRUE(app.emit_app_event("deep-link://new_url:1", nullptr));
  EXPECT_FALSE(app.emit_app_event("bad name", nullptr));
  EXPECT_FALSE(app.emit_app_event("", nullptr));
  // The name is acceptable here; the payload is at fault. A lone 0xff byte is not valid UTF-8, so
  // the string cannot be written as JSON.
  EXPECT_FALSE(app.emit_app_event("kiv-x", Json(std::string("\xff"))));
  EXPECT_EQ(shell->events().size(), 2u);

  // State is looked up by its type: null until something is managed, and a second object of the
  // same type is refused without replacing the first.
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.state<int>(), 1);
  EXPECT_EQ(app.resolve_resource("KivSkills"), std::filesystem::path("/res/KivSkills"));
  // The handle is built directly here, with no Application around it, so the test releases the
  // executors itself.
  app.release_executors();
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// With a Window submenu, its one entry is followed by a separator and the two items, making four.
// Without one, the items join the top level with no separator, so one entry becomes three.
TEST(AppMenu, AppendsTheTwoItemsToTheWindowSubmenuOrTheTopLevel) {
  const MenuModel with_window = {
      {MenuEntry::Kind::submenu, "file", "File", {{MenuEntry::Kind::item, "quit", "Quit", {}}}},
      {MenuEntry::Kind::submenu, std::string(kWindowSubmenuId), "Window", {{MenuEntry::Kind::item, "min", "Minimize", {}}}},
  };
  const auto built = build_app_menu(with_window);
  ASSERT_EQ(built.size(), 2u);
  const auto& window = built[1].children;
  ASSERT_EQ(window.size(), 4u);
  EXPECT_EQ(window[1].kind, MenuEntry::Kind::separator);
  EXPECT_EQ(std::tuple(window[2].id, window[2].text), std::tuple(std::string("quick_kiv"), std::string("Quick Kiv")));
  EXPECT_EQ(std::tuple(window[3].id, window[3].text), std::tuple(std::string("back_to_kiv"), std::string("Back to Kiv")));

  const auto top = build_app_menu({{MenuEntry::Kind::submenu, "file", "File", {}}});
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[1].id, "quick_kiv");
  EXPECT_EQ(top[2].id, "back_to_kiv");
}

TEST(AppMenu, ClicksShowTheWindows) {
  auto shell = std::make_shared<RecordingShell>();
  Application app("/nonexistent", shell);
  handle_menu_event(app.handle(), "back_to_kiv");
  // An unknown id must have no effect: the main window count below still shows only the first
  // click.
  handle_menu_event(app.handle(), "unknown");
  EXPECT_EQ(shell->main_shown(), 1);
  handle_menu_event(app.handle(), "quick_kiv");
  // Unlike two links in one batch, two clicks open the window twice.
  handle_menu_event(app.handle(), "quick_kiv");
  EXPECT_TRUE(shell->wait_quick_shown(2, std::chrono::seconds(30)));
  EXPECT_EQ(shell->quick_shown(), 2);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

TEST(Startup, RunsTheSetupStepsInOrderAndStopsAtTheFirstFailure) {
  std::vector<std::string> order;
  // Steps are noted from the start-up thread as well as from the test's own thread, so the list
  // needs a lock.
  std::mutex order_mutex;
  std::promise<void> thread_ran;
  const auto note = [&](std::string step) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(step));
  };
  StartupSteps steps;
  steps.init_files_state = [&](AppHandle&) -> std::expected<void, std::string> {
    note("files");
    return {};
  };
  steps.register_harness_state = [&](AppHandle&) { note("harness"); };
  steps.register_runtime = [&](AppHandle&) { note("runtime"); };
  steps.start_runtime_thread = [&](std::stop_token, AppHandle) {
    note("thread");
    thread_ran.set_value();
  };
  steps.shutdown_harness = [&](AppHandle&) { note("stop harness"); };
  steps.shutdown_runtime = [&](AppHandle&) { note("stop runtime"); };
  auto shell = std::make_shared<RecordingShell>();
  {
    // The inner scope matters: nothing calls shutdown(), so leaving the scope destroys the
    // application and that runs the two stop steps before the order is compared.
    Application app("/nonexistent", shell, steps);
    DeepLinkService links;
    links.register_scheme = [&]() -> std::expected<void, std::string> {
      note("scheme");
      return {};
    };
    links.startup_links = []() -> std::expected<std::vector<std::string>, std::string> {
      return std::vector<std::string>{"kiv://settings"};
    };
    ASSERT_TRUE(app.setup(links));
    // Waits until the thread has noted its step, so that leaving the scope cannot overtake it.
    ASSERT_EQ(thread_ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(shell->events().size(), 1u);  // the start-up link reached the page
  }
  EXPECT_EQ(order, (std::vector<std::string>{"files", "scheme", "harness", "runtime", "thread", "stop harness",
                                             "stop runtime"}));

  order.clear();
  steps.init_files_state = [&](AppHandle&) -> std::expected<void, std::string> {
    return std::unexpected("Refusing linked path: /home/.kiv-files");
  };
  // Declared after the list and the lambdas that its steps refer to, so it is destroyed before
  // them.
  Application failing("/nonexistent", shell, steps);
  EXPECT_EQ(failing.setup({}), std::unexpected(std::string("Refusing linked path: /home/.kiv-files")));
  // Neither the scheme, the harness, the runtime nor the thread step may have run once the files
  // step failed.
  EXPECT_TRUE(order.empty());
}

// An exit while the start-up thread still works: the thread is told to stop and the exit
// waits for it before the harness and the runtime stop, so nothing it uses is torn down
// under it.
TEST(Startup, ShutDownStopsTheStartUpThreadAndWaitsForItFirst) {
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::promise<void> thread_started;
  const auto note = [&](std::string step) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(step));
  };
  StartupSteps steps;
  steps.start_runtime_thread = [&](std::stop_token stop, AppHandle) {
    thread_started.set_value();
    // Bounds the loop: if the stop request never came, the thread would note "thread gave up" and
    // the comparison would fail instead of the test hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still working for a moment after the request, as a step in progress would.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    note(stop.stop_requested() ? "thread stopped on request" : "thread gave up");
  };
  steps.shutdown_harness = [&](AppHandle&) { note("stop harness"); };
  steps.shutdown_runtime = [&](AppHandle&) { note("stop runtime"); };
  Application app("/nonexistent", std::make_shared<RecordingShell>(), steps);
  ASSERT_TRUE(app.setup({}));
  // Shutting down only after the thread has reported in makes sure the request meets a thread that
  // is really at work.
  ASSERT_EQ(thread_started.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The list is read without the lock afterwards, which relies on shutdown() having waited for the
  // thread to end.
  app.shutdown();
  EXPECT_EQ(order, (std::vector<std::string>{"thread stopped on request", "stop harness", "stop runtime"}));
}

}  // namespace
}  // namespace kiv
