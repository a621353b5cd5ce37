#include "shell/devhost/dev_host.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <optional>
#include <thread>

#include "app/application.hpp"
#include "app/command_table.hpp"
#include "backend/server_url.hpp"
#include "base/sha256.hpp"
#include "context/app_config.hpp"
#include "context/page_server.hpp"
#include "context/secure_random.hpp"
#include "platform/heap_memory.hpp"
#include "platform/default_opener.hpp"
#include "shell/devhost/dev_host_clipboard.hpp"
#include "shell/devhost/event_hub.hpp"
#include "shell/devhost/growing_task_queue.hpp"
#include "shell/devhost/recorded_shell_operations.hpp"
#include "shell/devhost/scripted_save_dialog.hpp"
#include "shell/devhost/stored_page_files.hpp"
#include "shell/devhost/test_route.hpp"
#include "shell/page_address.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_call_json.hpp"

namespace kiv {
namespace {

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::size_t kTokenBytes = 32;
// At most this many connections are served at once; workers start as connections need them.
constexpr std::size_t kMaxBridgeThreads = 64;
// An idle event stream sends a comment this often so that a closed peer is noticed.
constexpr std::chrono::seconds kEventKeepAlive{10};
// A page sends every call on a few kept connections; closing one every few calls would
// make the next call wait for a new connection.
constexpr std::size_t kCallsPerConnection = 1'000'000;

struct Options {
  int port = 0;
  bool list_commands = false;
  // Where the shipped resources are; the program's own folder when absent.
  std::optional<std::filesystem::path> resource_dir;
  // The updater's endpoint, public key and extra trusted certificates, replacing the
  // build's settings (tests point the updater at a local server with a test key).
  std::optional<std::string> updater_endpoint;
  std::optional<std::string> updater_pubkey;
  std::optional<std::filesystem::path> updater_ca_file;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--list-commands") {
      options.list_commands = true;
    } else if (arg == "--port" && i + 1 < argc) {
      try {
        options.port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return std::nullopt;
      }
      if (options.port < 0 || options.port > 65535) return std::nullopt;
    } else if (arg == "--resource-dir" && i + 1 < argc) {
      options.resource_dir = std::filesystem::path(argv[++i]);
    } else if (arg == "--updater-endpoint" && i + 1 < argc) {
      options.updater_endpoint = argv[++i];
    } else if (arg == "--updater-pubkey" && i + 1 < argc) {
      options.updater_pubkey = argv[++i];
    } else if (arg == "--updater-ca-file" && i + 1 < argc) {
      options.updater_ca_file = std::filesystem::path(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

bool same_secret(std::string_view a, std::string_view b) {
  // Compares every byte so the time taken does not tell how much matched.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Ends the host: open event streams and waiting calls are released before the server
// stops, since it waits for every request it is serving.
struct Stopper {
  EventHub& hub;
  std::atomic<bool> stopping = false;
  std::atomic<bool> listening_ended = false;
  httplib::Server* server = nullptr;

  void stop() {
    stopping = true;
    hub.close();
    if (!server) return;
    // A stop asked for just before the server enters its loop would be lost, and the
    // host would never end: wait until it runs (or has ended) first.
    while (!server->is_running() && !listening_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server->stop();
  }
};

// The window shell of the development host: no windows, events go to the event streams.
class DevHostShell : public ShellPort {
 public:
  DevHostShell(EventHub& hub, Stopper& stopper) : hub_(hub), stopper_(stopper) {}
  void emit_to_all_pages(const std::string& name, const std::string& payload_json) override {
    hub_.publish(R"({"event":)" + Json(name).dump() + R"(,"payload":)" + payload_json + "}");
  }
  void show_main_window() override {}
  std::expected<void, std::string> show_quick_window() override { return {}; }
  void request_restart() override {
    restart_requested = true;
    stopper_.stop();
  }
  std::expected<void, std::string> open_with_default_application(const std::string& path_or_url) override {
    return open_with_default_handler(path_or_url);
  }
  std::vector<std::string> clipboard_file_paths() override { return clipboard_.file_paths(); }

  std::atomic<bool> restart_requested = false;

 private:
  EventHub& hub_;
  Stopper& stopper_;
  DevHostClipboard clipboard_;
};

void list_commands(Dispatcher& dispatcher) {
  for (const auto& spec : command_table()) {
    std::cout << spec.name << (dispatcher.is_built(spec.name) ? " built" : " not-implemented") << "\n";
  }
}

class Bridge {
 public:
  Bridge(httplib::Server& server, Application& app, const ApplicationContext& context, EventHub& hub, Stopper& stopper,
         ScriptedSaveDialog& save_dialog, std::string token, std::string origin)
      : app_(app), context_(context), hub_(hub), stopper_(stopper), token_(std::move(token)), origin_(std::move(origin)) {
    add_event_operations(operations_, listeners_, [this](const std::string& name, const std::string& payload, const std::string& source) {
      hub_.publish(R"({"event":)" + Json(name).dump() + R"(,"payload":)" + payload + R"(,"source":)" + Json(source).dump() + "}");
    });
    recorded_.add_to(operations_);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return admit(req, res); });
    add_test_routes(server, {hub_, recorded_, listeners_, save_dialog});
    server.Post("/__kiv/invoke", [this](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& read_body) { invoke(req, res, read_body); });
    server.Get("/__kiv/events", [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { page(req, res); });
  }

 private:
  bool authorised(const httplib::Request& req) const {
    const std::string header = req.get_header_value("Authorization");
    if (header.starts_with("Bearer ") && same_secret(header.substr(7), token_)) return true;
    // The page's event stream cannot send headers, so it carries the token in its address.
    return req.path == "/__kiv/events" && req.has_param("token") && same_secret(req.get_param_value("token"), token_);
  }

  // Runs on the request's head, before a byte of its body is read: a bridge request without
  // the token, or a request the page server does not serve, is answered and its connection
  // closed, so a caller without the token cannot hold a bridge thread with a slow body.
  httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res) const {
    const bool bridge = req.path.starts_with("/__kiv/");
    if (bridge ? authorised(req) : req.method == "GET" || req.method == "HEAD") {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    answer_and_close(res, bridge ? 401 : 404,
                     bridge ? R"({"ok":false,"error":"missing or wrong token"})" : R"({"ok":false,"error":"not found"})");
    return httplib::Server::HandlerResponse::Handled;
  }

  // The server keeps a connection after any answer and would read the unread body as the
  // next request; an answer whose writer reports failure once it has written everything
  // makes it close the connection instead.
  static void answer_and_close(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_header("Connection", "close");
    auto text = std::make_shared<const std::string>(std::move(body));
    res.set_content_provider(text->size(), "application/json",
                             [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               sink.write(text->data() + offset, length);
                               return false;
                             });
  }

  void invoke(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read_body) {
    // The body is kept in pieces; an oversized one is drained without being kept, so the
    // connection stays usable for the next call.
    ChunkedCallText body;
    std::size_t received = 0;
    bool too_large = req.get_header_value<std::uint64_t>("Content-Length") > kMaxPageCallBytes;
    read_body([&](const char* data, std::size_t length) {
      received += length;
      too_large = too_large || received > kMaxPageCallBytes;
      if (!too_large) body.append({data, length});
      else if (body.size() > 0) body = ChunkedCallText();
      return true;
    });
    if (too_large) {
      res.status = 413;
      res.set_content(R"({"ok":false,"error":)" + Json(kPageCallTooLarge).dump() + "}", "application/json");
      return;
    }
    answer_call(req, res, body);
    // The call's JSON trees are freed by now; after a large one, give their memory back.
    if (received >= kLargeCallBytes || res.body.size() >= kLargeCallBytes) release_free_heap_memory();
  }

  void answer_call(const httplib::Request& req, httplib::Response& res, ChunkedCallText& text) {
    auto read = read_page_call(text);
    if (!read && read.error() == kJsonTooDeep) {
      res.status = 400;
      res.set_content(R"({"ok":false,"error":)" + Json(read.error()).dump() + "}", "application/json");
      return;
    }
    Json body = read ? std::move(*read) : Json();
    if (!body.is_object() || !body.contains("cmd") || !body.at("cmd").is_string()) {
      res.status = 400;
      res.set_content(R"({"ok":false,"error":"the body must be a JSON object with a text cmd"})", "application/json");
      return;
    }
    PageCall call;
    call.command = body.at("cmd").get<std::string>();
    const auto args = body.find("args");
    call.args = args != body.end() ? std::move(*args) : Json::object();
    call.window = body.contains("window") && body.at("window").is_string() ? body.at("window").get<std::string>() : "main";
    // A page of any other origin is a remote caller, which the access check refuses.
    const std::string page_origin = req.get_header_value("Origin");
    call.origin = page_origin.empty() || page_origin == origin_ ? CallOrigin{true, {}} : CallOrigin{false, page_origin};

    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    handle_page_call(app_.dispatcher(), *context_.authority, operations_, std::move(call),
                     [answer](CommandResult result) { answer->set_value(std::move(result)); });
    // A command that ends the process never answers; the host's shut-down releases its call.
    while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      if (stopper_.stopping) {
        res.status = 503;
        res.set_content(R"({"ok":false,"error":"the development host is stopping"})", "application/json");
        return;
      }
    }
    const CommandResult result = future.get();
    // Written around the value's own text rather than a second tree holding a copy of it.
    // The charset parameter keeps the HTTP library from compressing the answer, which it
    // does only for the bare JSON type: on the loopback, compressing a large answer costs
    // far more time than sending it.
    res.set_content(result ? R"({"ok":true,"value":)" + result->dump() + "}"
                           : R"({"error":)" + result.error().dump() + R"(,"ok":false})",
                    "application/json; charset=utf-8");
  }

  void events(const httplib::Request& req, httplib::Response& res) {
    // Each stream belongs to one window's page; window events reach only that window.
    auto subscription = hub_.subscribe(req.has_param("window") ? req.get_param_value("window") : "main");
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscription](std::size_t, httplib::DataSink& sink) {
          if (subscription->closed()) {
            sink.done();
            return true;
          }
          const auto message = subscription->next(kEventKeepAlive);
          const std::string frame = message ? "data: " + *message + "\n\n" : ": keep-alive\n\n";
          return sink.write(frame.data(), frame.size());
        },
        [this, subscription](bool) { hub_.unsubscribe(subscription); });
  }

  // Page files go out uncompressed or as stored, never compressed per answer: on the
  // loopback, compressing a large script costs far more time than sending it.
  void page(const httplib::Request& req, httplib::Response& res) {
    const std::string url = origin_ + req.target;
    if (const EmbeddedAsset* file = unchanging_page_file(*context_.assets, url, origin_)) {
      if (auto plain = stored_files_.plain(*file)) {
        res.set_header("Access-Control-Allow-Origin", origin_);
        res.set_header("Vary", "Accept-Encoding");
        if (accepts_brotli(req.get_header_value("Accept-Encoding"))) {
          res.set_header("Content-Encoding", "br");
          return send_as_is(res, file->brotli, plain->content_type, nullptr);
        }
        return send_as_is(res, plain->bytes, plain->content_type, plain);
      }
    }
    auto response = std::make_shared<PageResponse>(serve_page_request(*context_.assets, context_.csp, url, origin_));
    // With KIV_SERVER_URL set, a document opened without a backend of its own is sent to
    // the address that names that server, as the desktop shell opens its windows.
    const auto& server = configured_server_url();
    if (server && !req.has_param("backend") && response->status == 200 && response->header("Content-Type").starts_with("text/html")) {
      return res.set_redirect(page_address_with_server(req.target, server), 303);
    }
    res.status = response->status;
    std::string type = "text/plain";
    for (const auto& [name, value] : response->headers) {
      if (name == "Content-Type") type = value;
      else res.set_header(name, value);
    }
    send_as_is(res, response->body, type, response);
  }

  // Sends bytes that stay alive (with `keeper`) until the answer is written, without the
  // HTTP library's compression, which it applies only to a body it holds itself.
  static void send_as_is(httplib::Response& res, std::string_view bytes, const std::string& type,
                         std::shared_ptr<const void> keeper) {
    if (bytes.empty()) return res.set_content("", type);
    res.set_content_provider(bytes.size(), type,
                             [bytes, keeper](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(bytes.data() + offset, length);
                             });
  }

  Application& app_;
  const ApplicationContext& context_;
  EventHub& hub_;
  Stopper& stopper_;
  const std::string token_;
  const std::string origin_;
  ShellOperations operations_;
  PageListeners listeners_;
  RecordedShellOperations recorded_;
  StoredPageFiles stored_files_;
};

}  // namespace

int run_dev_host(int argc, char** argv, const EmbeddedPageAssets& assets) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: kiv_dev_host [--port N] [--resource-dir DIR] [--list-commands] [--updater-endpoint URL]"
                 " [--updater-pubkey BASE64] [--updater-ca-file FILE]\n";
    return 2;
  }
  // SIGINT and SIGTERM end the host through the ordinary exit path; they are taken by one
  // waiting thread, so every other thread starts with them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const ApplicationContext context = generate_context(assets);
  EventHub hub;
  Stopper stopper{hub};
  auto shell = std::make_shared<DevHostShell>(hub, stopper);
  // The path this program started from: an update replaces the file behind it, and the
  // restart starts the new one.
  std::error_code no_path;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", no_path);
  const std::filesystem::path resource_dir = options->resource_dir ? *options->resource_dir
                                             : !no_path            ? executable.parent_path()
                                                                   : std::filesystem::current_path();
  Application app(resource_dir, shell, all_startup_steps());
  auto save_dialog = std::make_shared<ScriptedSaveDialog>();
  app.handle().manage<SaveFileDialog>(save_dialog);
  auto updater = std::make_shared<UpdaterSettings>(updater_settings(context, executable));
  if (options->updater_endpoint) updater->endpoints = {*options->updater_endpoint};
  if (options->updater_pubkey) updater->pubkey = *options->updater_pubkey;
  if (options->updater_ca_file) updater->ca_file = *options->updater_ca_file;
  app.handle().manage(std::move(updater));

  if (options->list_commands) {
    list_commands(app.dispatcher());
    return 0;
  }
  if (auto ready = app.setup({}); !ready) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << ready.error() << "\n";
    return 1;
  }

  httplib::Server server;
  // A page call may wait minutes (a response stream); many at once must not starve the rest.
  server.new_task_queue = [] { return new GrowingTaskQueue(kMaxBridgeThreads); };
  stopper.server = &server;
  // Answers are small and go out at once rather than waiting for the peer's acknowledgement.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(kCallsPerConnection);
  const int port = options->port == 0 ? server.bind_to_any_port(std::string(kLoopback))
                                      : (server.bind_to_port(std::string(kLoopback), options->port) ? options->port : -1);
  if (port < 0) {
    std::cerr << "kiv_dev_host: cannot listen on " << kLoopback << ":" << options->port << "\n";
    return 1;
  }
  const std::string origin = "http://" + std::string(kLoopback) + ":" + std::to_string(port);
  const std::string token = lowercase_hex(secure_random_bytes(kTokenBytes));
  Bridge bridge(server, app, context, hub, stopper, *save_dialog, token, origin);

  std::thread signal_waiter([&stopper, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stopper.stop();
  });

  std::cout << "KIV_DEV_HOST " << origin << " " << token << std::endl;
  server.listen_after_bind();
  stopper.listening_ended = true;
  // After a restart request the waiter still waits: wake it so that no thread of the host
  // outlives the exit.
  pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();

  app.shutdown();
  if (shell->restart_requested) {
    execv(executable.c_str(), argv);
    std::cerr << "kiv_dev_host: restart failed: " << std::strerror(errno) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kiv
