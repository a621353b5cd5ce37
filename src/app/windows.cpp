/*
 * Routes links and second starts to the windows. A link from a second start goes through the same
 * path as other deep links: each URL is parsed, the matching ones are emitted as one event, and a
 * request for the Quick window starts a delayed coroutine that opens it on the blocking pool. The
 * window work itself is left to the shell, which may be absent.
 */
#include "app/windows.hpp"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

#include "app/blocking_pool.hpp"
#include "app/coroutine_spawn.hpp"

namespace kiv {
namespace {

std::mutex& quick_window_lock() {
  static std::mutex lock;
  return lock;
}

// The handle is taken by value so the coroutine frame owns it after the caller has returned. The
// lambda may refer to it because the frame stays suspended until the pool has finished.
asio::awaitable<void> run_show_quick_kiv_blocking(AppHandle app) {
  asio::steady_timer timer(app.executor(), kQuickWindowLinkDelay);
  co_await timer.async_wait(asio::use_awaitable);
  // The outcome, a failure included, is discarded.
  (void)co_await run_on_blocking_pool(app.blocking_pool(), [&] { return show_quick_window(app); });
}

}  // namespace

std::expected<void, std::string> show_quick_window(AppHandle& app) {
  std::lock_guard lock(quick_window_lock());
  if (!app.shell()) return std::unexpected("failed to create Quick Kiv window: no window shell");
  return app.shell()->show_quick_window();
}

std::optional<ParsedLink> parse_link(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ParsedLink link{std::string(url.substr(0, colon)), {}, {}};
  for (const char c : link.scheme) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    link.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  link.path = std::string(rest);
  return link;
}

bool opens_quick_window(const ParsedLink& link) {
  if (link.scheme != "kiv") return false;
  if (link.host == kQuickWindowLabel) return true;
  std::string_view path = link.path;
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path == kQuickWindowLabel;
}

void emit_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls) {
  Json kiv_links = Json::array();
  bool quick = false;
  for (const auto& url : urls) {
    const auto link = parse_link(url);
    if (!link || link->scheme != "kiv") continue;
    quick = quick || opens_quick_window(*link);
    kiv_links.push_back(url);
  }
  // Spawned before the event is emitted, yet the 650 ms timer gives the event its head start. The
  // flag makes several matching links open the window once.
  if (quick) spawn_coroutine(app.executor(), run_show_quick_kiv_blocking(app), log_escaped_exception("showing the Quick window"));
  if (!kiv_links.empty()) (void)app.emit_app_event(kDeepLinkEvent, Json{{"urls", std::move(kiv_links)}});
}

void handle_second_instance(AppHandle& app, const std::vector<std::string>& arguments) {
  if (arguments.size() == 2) {
    const auto link = parse_link(arguments[1]);
    if (link && link->scheme == "kiv") emit_deep_link_urls(app, {arguments[1]});
  }
  if (app.shell()) app.shell()->show_main_window();
}

}  // namespace kiv
