/*
 * Drives a real development host over HTTP and checks its command bridge, access rules, event
 * streams, page files and ways of stopping. The fixture starts one host per test and reads its
 * banner first, since the port and token for all later requests come from there. Most tests post a
 * command and compare the whole JSON answer; others use the test routes, which script dialogs,
 * send window events and list recorded shell calls. Two helpers cover what a plain request cannot:
 * a raw socket that sends its body slowly, and a reader thread that keeps the first message of an
 * event stream. A stream must be open before the event it waits for is caused.
 */
#include <httplib.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "base/json.hpp"
#include "devhost/dev_host_process.hpp"
#include "support/temp_home.hpp"

namespace kiv {
namespace {

using testing::DevHostProcess;

class DevHost : public ::testing::Test {
 protected:
  void SetUp() override { host_.read_banner(); }

  // Each call makes a new client with its own connection; a test that is about keeping a
  // connection holds on to one client.
  httplib::Client client() { return httplib::Client("127.0.0.1", host_.port); }

  // The bridge's answer to one call.
  Json invoke(const Json& body, const httplib::Headers& extra = {}) {
    // Even a refused command must come with status 200, as the refusal is told in the body.
    // Requests expected to get another status therefore use a client directly.
    auto cli = client();
    httplib::Headers headers = {{"Authorization", "Bearer " + host_.token}};
    // These are added to the token header and do not replace it, because the header map allows
    // several entries with one name.
    headers.insert(extra.begin(), extra.end());
    auto res = cli.Post("/__kiv/invoke", headers, body.dump(), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body);
  }

  // Built before the host and destroyed after it, so the host has its home for as long as it runs.
  testing::ScopedTempHome home_;
  DevHostProcess host_;
};

TEST_F(DevHost, AnswersCommandsThroughTheAccessCheck) {
  // The port was parsed out of the origin, so this in effect fixes the scheme and the loopback
  // address.
  EXPECT_EQ(host_.origin, "http://127.0.0.1:" + std::to_string(host_.port));
  EXPECT_EQ(host_.token.size(), 64u);
  const auto refused = [](const std::string& name) {
    return Json{{"ok", false}, {"error", "Command " + name + " not allowed by ACL"}};
  };
  // Each row is a call, its extra headers and the full answer. The locale " EN-us" comes back as
  // "en", while "fr" is accepted but gives null. An unknown window, a foreign Origin, a name in
  // the wrong letter case and a window command that is not allowed all get the same ACL text,
  // whereas a missing argument or a bad event name gets an error of its own.
  const struct {
    Json body;
    httplib::Headers headers;
    Json answer;
  } cases[] = {
      {{{"cmd", "set_ui_locale"}, {"args", {{"locale", " EN-us"}}}}, {}, {{"ok", true}, {"value", "en"}}},
      {{{"cmd", "set_ui_locale"}, {"args", {{"locale", "fr"}}}, {"window", "quick-kiv"}}, {}, {{"ok", true}, {"value", nullptr}}},
      {{{"cmd", "set_ui_locale"}, {"args", Json::object()}},
       {},
       {{"ok", false},
        {"error", "invalid args `locale` for command `set_ui_locale`: command set_ui_locale missing required key locale"}}},
      {{{"cmd", "set_ui_locale"}, {"args", {{"locale", "zh"}}}, {"window", "other"}}, {}, refused("set_ui_locale")},
      {{{"cmd", "set_ui_locale"}, {"args", {{"locale", "zh"}}}}, {{"Origin", "https://evil.example"}}, refused("set_ui_locale")},
      {{{"cmd", "Set_ui_locale"}}, {}, refused("Set_ui_locale")},
      {{{"cmd", "plugin:window|set_title"}}, {}, refused("plugin:window|set_title")},
      {{{"cmd", "plugin:window|hide"}}, {}, {{"ok", true}, {"value", nullptr}}},
      {{{"cmd", "plugin:window|is_maximized"}}, {}, {{"ok", true}, {"value", false}}},
      {{{"cmd", "plugin:event|emit"}, {"args", {{"event", "bad name"}}}}, {}, {{"ok", false}, {"error", "invalid event name: bad name"}}},
      {{{"cmd", "plugin_list"}}, {}, {{"ok", true}, {"value", Json::array()}}},
      {{{"cmd", "show_quick_kiv"}}, {}, {{"ok", true}, {"value", {{"ok", true}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.body, c.headers), c.answer) << c.body.dump();
}

TEST_F(DevHost, FeatureCommandsAnswerThroughTheBridge) {
  const auto home = home_.root() / "home";
  const Json paths = invoke({{"cmd", "kiv_files_paths"}, {"args", Json::object()}});
  ASSERT_EQ(paths["ok"], true) << paths.dump();
  EXPECT_EQ(paths["value"]["systemRoot"], (home / ".kiv-files").string());

  // The store is initialised before it is listed. With a fresh home, the list must be empty and
  // not an error.
  EXPECT_EQ(invoke({{"cmd", "initialize_conversation_store"}, {"args", {{"account", nullptr}}}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(invoke({{"cmd", "list_conversations"}, {"args", {{"account", nullptr}}}}),
            (Json{{"ok", true}, {"value", Json::array()}}));

  const Json session = invoke({{"cmd", "load_kiv_session"}});
  ASSERT_EQ(session["ok"], true) << session.dump();
  EXPECT_EQ(session["value"]["session"], nullptr);

  // The file is put straight into the data folder without a command, so the statistics have to
  // come from the disk: one file, and five bytes for "hello".
  const auto attachment = home / ".local/share/app.velmor.kiv/attachments/a1/notes.txt";
  std::filesystem::create_directories(attachment.parent_path());
  std::ofstream(attachment) << "hello";
  EXPECT_EQ(invoke({{"cmd", "attachment_cache_stats"}}),
            (Json{{"ok", true}, {"value", {{"fileCount", 1}, {"sizeBytes", 5}}}}));
}

// The host's save dialog answers as cancelled until the test route names a target; it
// records every request it was shown.
TEST_F(DevHost, ExportAsksTheScriptedSaveDialog) {
  // The request names this path as its target, yet nothing may be written there: the dialog
  // decides where the export goes.
  const auto outside = home_.root() / "picked.md";
  const Json request = {{"content", "# Notes\n"}, {"title", "Notes"}, {"sessionId", "s1"},
                        {"targetPath", outside.string()}};
  const Json call = {{"cmd", "export_conversation_session"}, {"args", {{"request", request}}}};
  // A cancelled dialog is a successful call with an unsuccessful result, so the outer ok is true
  // and the inner one false.
  EXPECT_EQ(invoke(call), (Json{{"ok", true}, {"value", {{"cancelled", true}, {"ok", false}}}}));
  EXPECT_FALSE(std::filesystem::exists(outside));

  auto cli = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + host_.token}};
  auto shown = cli.Get("/__kiv/test/save-dialog", auth);
  ASSERT_TRUE(shown);
  const Json requests = Json::parse(shown->body).at("requests");
  // The cancelled export above already counts as one request. Its start folder is where the chosen
  // files are placed below.
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  ASSERT_TRUE(requests[0].at("startFolder").is_string()) << requests.dump();
  const std::filesystem::path folder = requests[0].at("startFolder").get<std::string>();

  // The dialog may name its choice as a plain path or as a file URL, and both must end in the same
  // kind of file.
  for (const auto& [chosen, file] : {std::pair{(folder / "plain.md").string(), folder / "plain.md"},
                                     std::pair{"file://" + (folder / "url.md").string(), folder / "url.md"}}) {
    ASSERT_EQ(cli.Post("/__kiv/test/save-dialog", auth, Json{{"chosen", chosen}}.dump(), "application/json")->status, 200);
    const Json written = invoke(call);
    ASSERT_EQ(written.at("ok"), true) << written.dump();
    // Resolving both sides lets two spellings of one path compare equal. It also throws if either
    // file does not exist.
    EXPECT_EQ(std::filesystem::canonical(written.at("value").at("path").get<std::string>()), std::filesystem::canonical(file));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "# Notes\n");
  }
  // An empty object clears the script, so the next export is cancelled again.
  ASSERT_EQ(cli.Post("/__kiv/test/save-dialog", auth, "{}", "application/json")->status, 200);
  EXPECT_EQ(invoke(call).at("value").at("cancelled"), true);
  // One cancelled export, two written ones and one more cancelled make four requests.
  EXPECT_EQ(Json::parse(cli.Get("/__kiv/test/save-dialog", auth)->body).at("requests").size(), 4u);
}

// The window stand-in remembers a maximize until the window is restored.
TEST_F(DevHost, WindowStandInKeepsTheMaximizedFlag) {
  const auto is_maximized = [&](const std::string& window) {
    return invoke({{"cmd", "plugin:window|is_maximized"}, {"args", Json::object()}, {"window", window}}).at("value");
  };
  EXPECT_EQ(is_maximized("main"), false);
  invoke({{"cmd", "plugin:window|maximize"}, {"args", Json::object()}, {"window", "main"}});
  EXPECT_EQ(is_maximized("main"), true);
  // Asked while the main window is maximized, which shows that the flag is kept per window.
  EXPECT_EQ(is_maximized("quick-kiv"), false);
  invoke({{"cmd", "plugin:window|unmaximize"}, {"args", Json::object()}, {"window", "main"}});
  EXPECT_EQ(is_maximized("main"), false);
}

TEST_F(DevHost, RefusesRequestsWithoutTheToken) {
  auto cli = client();
  const std::string body = R"({"cmd":"set_ui_locale","args":{"locale":"zh"}})";
  // Three ways to lack the token: no header at all, a wrong token of the right length, and the
  // real token in the query.
  EXPECT_EQ(cli.Post("/__kiv/invoke", body, "application/json")->status, 401);
  EXPECT_EQ(cli.Post("/__kiv/invoke", {{"Authorization", "Bearer " + std::string(64, '0')}}, body, "application/json")->status,
            401);
  // The query form is meant for the event stream alone; a command call must carry the header.
  EXPECT_EQ(cli.Post("/__kiv/invoke?token=" + host_.token, body, "application/json")->status, 401);
  EXPECT_EQ(cli.Get("/__kiv/events")->status, 401);
  EXPECT_EQ(cli.Get("/__kiv/events?token=wrong")->status, 401);
}

// A raw connection that announces a 1 GB call without the token and sends its body a byte
// at a time.
class SlowUnauthorisedCall {
 public:
  // Connects and sends the request head with the first byte of the body. The announced length is
  // 1024 * 1024 * 1024 bytes, so the body cannot be complete within the test.
  explicit SlowUnauthorisedCall(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const std::string head =
        "POST /__kiv/invoke HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1073741824\r\n\r\n{";
    // Nothing is sent after a failed connect, and a partly sent head counts as not connected. The
    // flag keeps a connection closed by the host from raising SIGPIPE, which would end the test
    // program.
    connected_ = connected_ && ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    // The bound only ends a test whose host never answers.
    const timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~SlowUnauthorisedCall() { ::close(fd_); }

  bool connected() const { return connected_; }
  // The result is ignored because sending to a connection the host has closed is expected to fail.
  void send_byte() const { (void)::send(fd_, " ", 1, MSG_NOSIGNAL); }

  // What the host sent until it closed the connection; nothing when it kept it open past
  // the bound.
  std::optional<std::string> answer_until_closed() const {
    std::string answer;
    char buffer[4096];
    for (;;) {
      // The 20 second limit holds for each receive, not for the whole answer. When it passes, the
      // call gives -1 with an error other than a reset, and the caller sees none. A close gives
      // whatever text had come, possibly an empty string.
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno == ECONNRESET) return answer;  // a close with the body unread may reset
      else return std::nullopt;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST_F(DevHost, RefusesUnauthorisedCallsBeforeTheirBodyAndClosesThem) {
  // Shows that the host answers normally before the slow callers arrive.
  ASSERT_EQ(invoke({{"cmd", "set_ui_locale"}, {"args", {{"locale", "en"}}}})["ok"], true);
  // More slow callers than the bridge has threads; while they trickle, a host that reads
  // their bodies keeps every thread.
  std::vector<std::unique_ptr<SlowUnauthorisedCall>> callers;
  for (int i = 0; i < 70; ++i) {
    // Held by pointer because a caller owns its socket: a copy made when the vector grows would
    // close the same descriptor twice.
    callers.push_back(std::make_unique<SlowUnauthorisedCall>(host_.port));
    ASSERT_TRUE(callers.back()->connected());
  }
  struct Trickle {
    std::atomic<bool> on = true;
    std::thread thread;
    // Stops and joins the thread on every way out of the test, including a failed fatal check. The
    // object is declared after the callers and so destroyed before them, which keeps the thread
    // from using callers that are gone.
    ~Trickle() {
      on = false;
      thread.join();
    }
  } trickle;
  // A byte from each caller every 200 ms until the test ends. Nothing waits on this pace:
  // every check below waits on a closed connection or an answer.
  trickle.thread = std::thread([&] {
    while (trickle.on) {
      for (const auto& caller : callers) caller->send_byte();
      // Time itself is what is tested here: the callers' slowness is the attack the host
      // must not wait for, so the pause is the attack, not a wait for a result.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Each is answered and closed at once; a host reading the bodies leaves them open.
  for (const auto& caller : callers) {
    // Read here while the other thread goes on sending on the same socket, which sockets allow.
    const auto answer = caller->answer_until_closed();
    ASSERT_TRUE(answer) << "an unauthorised connection stayed open";
    // A reset can discard the answer before it is read, so an empty text is accepted: the close is
    // what counts. If there is text, it must be the refusal.
    if (!answer->empty()) {
      EXPECT_TRUE(answer->starts_with("HTTP/1.1 401")) << *answer;
    }
  }

  auto cli = client();
  // The trickle is still running, so this short limit fails if the callers hold up an authorised
  // call.
  cli.set_connection_timeout(std::chrono::seconds(1));
  cli.set_read_timeout(std::chrono::seconds(1));
  auto answered = cli.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}},
                           R"({"cmd":"set_ui_locale","args":{"locale":"zh"}})", "application/json");
  ASSERT_TRUE(answered) << "the authorised call was not answered within a second";
  EXPECT_EQ(Json::parse(answered->body)["ok"], true) << answered->body;
}

TEST_F(DevHost, RefusesACallOver128MiBUnreadAndKeepsServing) {
  auto cli = client();
  cli.set_keep_alive(true);
  // Not JSON: parsing it would answer 400, so the size answer shows it was never parsed.
  const std::string oversized((std::size_t{128} << 20) + 1, 'x');
  // The body is 134,217,729 bytes, one more than 128 MiB, which makes it the smallest size the
  // host has to refuse.
  auto refused = cli.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}}, oversized, "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(Json::parse(refused->body), (Json{{"ok", false}, {"error", "the call is larger than 128 MiB"}}));
  // Goes over a new connection, so it tells whether the host still serves, not whether the refused
  // connection survived.
  EXPECT_EQ(invoke({{"cmd", "set_ui_locale"}, {"args", {{"locale", "zh"}}}})["ok"], true);
}

TEST_F(DevHost, KeepsOneConnectionOpenForManyCalls) {
  auto cli = client();
  cli.set_keep_alive(true);
  const httplib::Headers headers = {{"Authorization", "Bearer " + host_.token}};
  for (int call = 0; call < 20; ++call) {
    auto res = cli.Post("/__kiv/invoke", headers, R"({"cmd":"set_ui_locale","args":{"locale":"en"}})",
                        "application/json");
    ASSERT_TRUE(res);
    // A missing header reads as an empty string and passes. What may not happen is that the host
    // announces a close on one of the twenty calls.
    EXPECT_NE(res->get_header_value("Connection"), "close") << "call " << call;
  }
}

// The first message of one window's event stream, read on a thread of its own. The host
// subscribes the stream before it sends the answer's headers, so once they have come every
// later event reaches it.
class FirstEvent {
 public:
  // The thread starts in the initialiser list, and the body then waits until the stream is open. A
  // test can therefore cause its event right after construction without missing it. A stream that
  // does not open within 30 seconds is recorded as a failure, not thrown.
  FirstEvent(int port, const std::string& token, const std::string& window)
      : reader_([this, port, token, window] {
          httplib::Client cli("127.0.0.1", port);
          std::string buffer;
          bool delivered = false;
          cli.Get(
              ("/__kiv/events?token=" + token + "&window=" + window).c_str(),
              [&](const httplib::Response&) {
                // Runs when the answer's headers arrive, before any event data.
                opened_.set_value();
                return true;
              },
              [&](const char* data, std::size_t length) {
                buffer.append(data, length);
                // A message ends at an empty line but may arrive in several pieces, so the text is
                // gathered until that end is found. The "data: " prefix stays in the result.
                if (const auto end = buffer.find("\n\n"); end != std::string::npos && !delivered) {
                  // A promise can be set only once; a second attempt would throw.
                  delivered = true;
                  first_.set_value(buffer.substr(0, end));
                  // Returning false ends the request, which lets the thread finish and the
                  // destructor's join return.
                  return false;
                }
                return true;
              });
        }) {
    if (opened_.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the " << window << " event stream did not open";
    }
  }
  // Waits for the reader, which finishes after its first message or when the connection ends.
  ~FirstEvent() { reader_.join(); }

  std::string get() {
    // A promise hands out its future only once, so this can be called once per object.
    auto future = first_.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no event";
    return future.get();
  }

 private:
  // Both promises are declared before the thread because it uses them as soon as it starts, and
  // members are built in order of declaration.
  std::promise<void> opened_;
  std::promise<std::string> first_;
  std::thread reader_;
};

TEST_F(DevHost, StreamsEventsEmittedByThePageWithTheirSource) {
  // Opened before the emit below, since a stream gets only the events that come after it was
  // subscribed.
  FirstEvent main(host_.port, host_.token, "main");
  EXPECT_EQ(invoke({{"cmd", "plugin:event|emit"},
                    {"args", {{"event", "kiv-session-changed"}, {"payload", {{"a", 1}}}}},
                    {"window", "quick-kiv"}}),
            Json({{"ok", true}, {"value", nullptr}}));
  // The event was emitted by the quick window and reaches the main one, with the emitting window
  // named as its source.
  EXPECT_EQ(main.get(), R"(data: {"event":"kiv-session-changed","payload":{"a":1},"source":"quick-kiv"})");
}

// The test route sends window events and shortcut presses to one window's stream and lists
// the shell operations the pages called, which the host only records.
TEST_F(DevHost, TestRouteReachesOneWindowAndListsRecordedShellCalls) {
  // Listening first is what makes the close request further down report that it was listened to.
  EXPECT_EQ(invoke({{"cmd", "plugin:event|listen"}, {"args", {{"event", "kiv://close-requested"}}}, {"window", "main"}}),
            Json({{"ok", true}, {"value", 1}}));
  // The handler number comes back as the channel of the shortcut message: 5 here, so "channel":5
  // below.
  EXPECT_EQ(invoke({{"cmd", "plugin:global-shortcut|register"},
                    {"args", {{"shortcuts", {"Alt+K"}}, {"handler", 5}}},
                    {"window", "quick-kiv"}}),
            Json({{"ok", true}, {"value", nullptr}}));
  // No folder has been scripted yet, so the picker answers null as if cancelled.
  EXPECT_EQ(invoke({{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}}}}}}),
            Json({{"ok", true}, {"value", nullptr}}));
  // Both streams are open before anything is sent, and each keeps only its first message. Had the
  // close request gone to both windows, the quick one would show it in place of the shortcut.
  FirstEvent main(host_.port, host_.token, "main");
  FirstEvent quick(host_.port, host_.token, "quick-kiv");
  auto cli = client();
  const httplib::Headers auth = {{"Authorization", "Bearer " + host_.token}};
  auto closed = cli.Post("/__kiv/test/window-event", auth, R"({"window":"main","event":"close-requested"})", "application/json");
  ASSERT_TRUE(closed);
  EXPECT_EQ(Json::parse(closed->body), Json({{"ok", true}, {"listened", true}}));
  EXPECT_EQ(cli.Post("/__kiv/test/shortcut", auth, R"({"shortcut":"Alt+K"})", "application/json")->status, 200);
  EXPECT_EQ(main.get(), R"(data: {"event":"kiv://close-requested","payload":null})");
  EXPECT_EQ(quick.get(), R"(data: {"channel":5,"message":{"shortcut":"Alt+K","state":"Pressed"}})");

  // A shortcut no page registered is not found, while an event name the route does not know is a
  // bad request.
  EXPECT_EQ(cli.Post("/__kiv/test/shortcut", auth, R"({"shortcut":"Alt+J"})", "application/json")->status, 404);
  EXPECT_EQ(cli.Post("/__kiv/test/window-event", auth, R"({"window":"main","event":"resize"})", "application/json")->status, 400);
  EXPECT_EQ(cli.Get("/__kiv/test/calls")->status, 401);
  // As with command calls, the token does not count in the query.
  EXPECT_EQ(cli.Get(("/__kiv/test/calls?token=" + host_.token).c_str())->status, 401);
  auto calls = cli.Get("/__kiv/test/calls", auth);
  ASSERT_TRUE(calls);
  const Json listed = Json::parse(calls->body).at("calls");
  // Three plugin calls were made, but listening for an event is not a shell operation, so two are
  // listed, in the order they were made.
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(listed[0], Json({{"window", "quick-kiv"}, {"operation", "plugin:global-shortcut|register"},
                              {"args", {{"shortcuts", {"Alt+K"}}, {"handler", 5}}}}));
  EXPECT_EQ(listed[1].at("operation"), "plugin:dialog|open");

  // A scripted folder answers later folder pickers until the script is cleared.
  const Json pick = {{"cmd", "plugin:dialog|open"}, {"args", {{"options", {{"directory", true}}}}}};
  // Scripting the picker changes its answer from null to the given path, and the empty object
  // below changes it back.
  ASSERT_EQ(cli.Post("/__kiv/test/folder-dialog", auth, R"({"chosen":"/tmp/plugin"})", "application/json")->status, 200);
  EXPECT_EQ(invoke(pick), Json({{"ok", true}, {"value", "/tmp/plugin"}}));
  ASSERT_EQ(cli.Post("/__kiv/test/folder-dialog", auth, "{}", "application/json")->status, 200);
  EXPECT_EQ(invoke(pick), Json({{"ok", true}, {"value", nullptr}}));
}

TEST_F(DevHost, ServesTheEmbeddedPageAndExitsCleanly) {
  auto cli = client();
  auto page = cli.Get("/index.html?mode=quick-kiv");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");
  // The policy has to allow a script by its hash besides those from the page's own origin; the
  // hash itself is left open.
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(page->body.find("kiv-boot-status"), std::string::npos);
  // A path that names no file gets the same document as the index page.
  EXPECT_EQ(cli.Get("/settings")->body, page->body);
  // Sends SIGTERM and waits. A host killed by the signal would not count as exited, and the exit
  // code has a meaning only if it did exit.
  const int status = host_.stop();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The desktop's libraries (toolkit, drawing, transfers, keyring, GIO) are opened by the
// feature that needs them: serving the page and answering a call maps none of them.
TEST_F(DevHost, ServesThePageWithoutOpeningDesktopLibraries) {
  auto cli = client();
  ASSERT_EQ(cli.Get("/index.html")->status, 200);
  // The page and one command are both served before the mappings are read, so a library opened by
  // either would show.
  EXPECT_EQ(invoke({{"cmd", "kiv_files_paths"}, {"args", Json::object()}})["ok"], true);
  // The kernel lists every mapped file here, including libraries opened while the program runs.
  std::ifstream maps("/proc/" + std::to_string(host_.pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  // An empty text would let all the searches below pass without having checked anything.
  ASSERT_FALSE(mapped.empty());
  for (const char* library : {"libgio-2.0", "libglib-2.0", "libgtk-3", "librsvg-2", "libcairo", "libcurl", "libsecret-1",
                              "libarchive"}) {
    EXPECT_EQ(mapped.find(library), std::string::npos) << library;
  }
}

TEST_F(DevHost, SendsPageFilesAsStoredAndAnswersCallsUncompressed) {
  auto cli = client();
  const std::string document = cli.Get("/index.html")->body;
  std::smatch script;
  // The script's file name is taken from the document, so the test need not know it. For
  // src="./assets/a.js" the group gives "/assets/a.js", without the leading dot.
  ASSERT_TRUE(std::regex_search(document, script, std::regex(R"re(src="\.?(/[^"]+\.js)")re")));
  const std::string path = script[1];
  // Neither of the offered encodings is used, so this uncompressed body is the reference for the
  // cases below.
  const auto plain = cli.Get(path, {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  // A client that accepts Brotli gets the stored bytes, which decode to the same file.
  const struct {
    std::string accept_encoding;
    std::string content_encoding;
  } cases[] = {{"gzip, deflate, br, zstd", "br"}, {"BR;q=0.5", "br"}, {"br;q=0, gzip", ""}, {"brotli", ""}};
  // The encoding name is matched without regard to case and any weight above zero will do, so
  // "BR;q=0.5" gets Brotli. A weight of zero refuses it, and "brotli" is a different name from
  // "br".
  for (const auto& c : cases) {
    // With decoding off, the client shows the bytes as they were sent. It is turned on again below
    // to check that they decode to the reference.
    cli.set_decompress(false);
    const auto sent = cli.Get(path, {{"Accept-Encoding", c.accept_encoding}});
    EXPECT_EQ(sent->get_header_value("Content-Encoding"), c.content_encoding) << c.accept_encoding;
    // Both sides are true or false: the body has to be smaller exactly when an encoding is
    // expected.
    EXPECT_EQ(sent->body.size() < plain->body.size(), !c.content_encoding.empty()) << c.accept_encoding;
    cli.set_decompress(true);
    EXPECT_EQ(cli.Get(path, {{"Accept-Encoding", c.accept_encoding}})->body, plain->body) << c.accept_encoding;
  }
  // Decoding stays off, so a compressed answer would be seen as such and would not parse as JSON.
  cli.set_decompress(false);
  const auto answer = cli.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}, {"Accept-Encoding", "gzip, br"}},
                               R"({"cmd":"set_ui_locale","args":{"locale":"en"}})", "application/json");
  EXPECT_FALSE(answer->has_header("Content-Encoding"));
  EXPECT_EQ(Json::parse(answer->body), Json({{"ok", true}, {"value", "en"}}));
}

TEST_F(DevHost, RestartsThroughTheOrdinaryExitPath) {
  auto cli = client();
  cli.set_read_timeout(10, 0);
  auto res = cli.Post("/__kiv/invoke", {{"Authorization", "Bearer " + host_.token}},
                      R"({"cmd":"restart_kiv_after_update"})", "application/json");
  // The call is never answered with a result: the host stops and starts again.
  EXPECT_TRUE(!res || res->status == 503);
  // The new run's banner is read from the same pipe, so the restarted host must still write to the
  // output stream the first one was given.
  const auto banner = host_.read_line();
  ASSERT_TRUE(banner);
  EXPECT_TRUE(banner->starts_with("KIV_DEV_HOST http://127.0.0.1:")) << *banner;
  EXPECT_EQ(banner->find(host_.token), std::string::npos);  // a new run, a new token
}

TEST_F(DevHost, StopsPromptlyWithAnEventStreamOpen) {
  // Set once the stream's headers have come, so that the stop below is sent while a stream is
  // really open.
  std::promise<void> opened;
  std::thread reader([&] {
    auto cli = client();
    cli.Get(
        ("/__kiv/events?token=" + host_.token).c_str(),
        [&](const httplib::Response&) {
          opened.set_value();
          return true;
        },
        [](const char*, std::size_t) { return true; });
  });
  // The checks from here to the join are not fatal, because returning early would destroy a
  // running thread and terminate the program.
  EXPECT_EQ(opened.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto started = std::chrono::steady_clock::now();
  const int status = host_.stop();
  // The limit is shorter than the ten seconds between keep-alives, so a stream that noticed the
  // stop only at its next keep-alive could fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The reader never ends the stream itself; it returns because the stopped host closes the
  // connection.
  reader.join();
}

// With KIV_SERVER_URL set, a document asked for without a backend of its own is sent to
// the address naming that server; other files, addresses that name one and an unusable
// value are served as they are.
TEST(DevHostServer, SendsDocumentsToTheAddressNamingTheConfiguredServer) {
  testing::ScopedTempHome home;
  // Ends in an open token value, since each host started below has a token of its own.
  const std::string page = "/index.html?mode=quick-kiv&token=";
  // The second row shows the tidying: the host name is put in lower case and the last slash
  // dropped, but the path "/base" stays. Plain HTTP is taken for the loopback address but not for
  // a named host, so the third row expects no redirect.
  for (const auto& [configured, location] : std::vector<std::pair<std::string, std::string>>{
           // As the HTTP library's client reads a Location: percent-decoded.
           {"http://127.0.0.1:9/", "&backend=http://127.0.0.1:9"},
           {"https://Kiv.Example.com/base/", "&backend=https://kiv.example.com/base"},
           {"http://kiv.example.com", ""},
       }) {
    SCOPED_TRACE(configured);
    // The env program sets the variable for this host alone and then runs the host, whose path is
    // added after these words.
    DevHostProcess host(DevHostProcess::Wrapper{{"/usr/bin/env", "KIV_SERVER_URL=" + configured}});
    host.read_banner();
    httplib::Client client("127.0.0.1", host.port);
    const httplib::Headers token = {{"Authorization", "Bearer " + host.token}};
    const auto document = client.Get(page + host.token, token);
    ASSERT_TRUE(document);
    if (location.empty()) {
      EXPECT_EQ(document->status, 200);
      continue;
    }
    // The client does not follow redirects unless told to, so the redirect itself can be examined.
    EXPECT_EQ(document->status, 303);
    // The original query is kept whole and the backend is added after it.
    EXPECT_EQ(document->get_header_value("Location"), page + host.token + location);
    // This names another backend than the configured one and must be served directly. Redirecting
    // such an address again would never let the page load.
    const auto named = client.Get(page + host.token + "&backend=http%3A%2F%2F127.0.0.1%3A7", token);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
    const auto script = named->body.find("src=\"./assets/");
    ASSERT_NE(script, std::string::npos);
    const auto start = script + 7;
    EXPECT_EQ(client.Get(named->body.substr(start, named->body.find('"', start) - start), token)->status, 200);
  }
}

TEST(DevHostCommands, ListsEveryCommandWithItsProgress) {
  DevHostProcess host({"--list-commands"});
  std::map<std::string, std::string> lines;
  // No banner is read, because this run prints its list and ends; the loop stops when the output
  // closes.
  while (const auto line = host.read_line()) {
    // Splits at the first space: "set_ui_locale built" gives the name and the state "built".
    const auto space = line->find(' ');
    lines[line->substr(0, space)] = line->substr(space + 1);
  }
  // The map merges repeated names, so this counts distinct commands and has to change when one is
  // added or removed. It comes before the lookups because looking up a missing name would insert
  // it.
  EXPECT_EQ(lines.size(), 167u);
  EXPECT_EQ(lines["set_ui_locale"], "built");
  EXPECT_EQ(lines["perf_log_turn"], "built");
  EXPECT_EQ(lines["list_conversations"], "built");
  EXPECT_EQ(lines["plugin_list"], "built");
  // Covers the whole list, so a line with any other state fails and is shown by its name.
  for (const auto& [name, state] : lines) EXPECT_TRUE(state == "built" || state == "not-implemented") << name;
}

}  // namespace
}  // namespace kiv
