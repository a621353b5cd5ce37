/*
 * Lets a test drive the development host over HTTP: it reads what was recorded, sets what dialogs
 * answer, and publishes window events and shortcut presses to a window's streams. The handlers
 * share one context, which holds only references, so the hub, recorder, listeners and dialog must
 * outlive the server's use of these routes. Bodies are parsed to JSON and checked before anything
 * is changed; a refused one gets an error status with "ok" false.
 */
#include "shell/devhost/test_route.hpp"

#include <memory>

#include "base/bounded_json.hpp"

namespace kiv {
namespace {

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// A body that is not an object, a missing key and a value of another type all read as no text, so
// the callers need just one check.
std::optional<std::string> text_field(const Json& body, std::string_view key) {
  if (!body.is_object() || !body.contains(key) || !body.at(key).is_string()) return std::nullopt;
  return body.at(key).get<std::string>();
}

// An unknown word gives no name, which the window-event route turns into a 400.
std::optional<std::string_view> window_event_name(std::string_view kind) {
  if (kind == "close-requested") return kWindowCloseRequested;
  if (kind == "focus") return kWindowFocus;
  if (kind == "blur") return kWindowBlur;
  return std::nullopt;
}

}  // namespace

void add_test_routes(httplib::Server& server, TestRouteContext context) {
  // The handlers run after this function has returned, so they share ownership of the context
  // instead of referring to the parameter.
  auto shared = std::make_shared<TestRouteContext>(std::move(context));
  server.Get("/__kiv/test/calls", [shared](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, {{"ok", true}, {"calls", shared->recorded.calls_json()}});
  });
  server.Post("/__kiv/test/window-event", [shared](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_bounded_json_or_discarded(req.body);
    const auto window = text_field(body, "window");
    const auto kind = text_field(body, "event");
    const auto event = kind ? window_event_name(*kind) : std::nullopt;
    if (!window || !event) {
      return answer(res, 400, {{"ok", false}, {"error", "expected {window, event: close-requested|focus|blur}"}});
    }
    // Only reported back to the test; the event is published whether or not the page listens for
    // it.
    const bool listened = shared->listeners.has(*window, *event);
    shared->hub.publish(Json{{"event", *event}, {"payload", nullptr}}.dump(), *window);
    answer(res, 200, {{"ok", true}, {"listened", listened}});
  });
  server.Post("/__kiv/test/save-dialog", [shared](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_bounded_json_or_discarded(req.body);
    // An empty object is accepted and makes later dialogs cancel; only a body that is no object is
    // refused, and then the earlier answer stays.
    if (!body.is_object()) return answer(res, 400, {{"ok", false}, {"error", "expected {chosen?}"}});
    shared->save_dialog.set_answer(text_field(body, "chosen"));
    answer(res, 200, {{"ok", true}});
  });
  server.Get("/__kiv/test/save-dialog", [shared](const httplib::Request&, httplib::Response& res) {
    answer(res, 200, {{"ok", true}, {"requests", shared->save_dialog.requests_json()}});
  });
  server.Post("/__kiv/test/folder-dialog", [shared](const httplib::Request& req, httplib::Response& res) {
    const Json body = parse_bounded_json_or_discarded(req.body);
    if (!body.is_object()) return answer(res, 400, {{"ok", false}, {"error", "expected {chosen?}"}});
    // A "chosen" that is not a string counts as absent, so it also clears the folder set before.
    shared->recorded.set_folder_answer(text_field(body, "chosen"));
    answer(res, 200, {{"ok", true}});
  });
  server.Post("/__kiv/test/shortcut", [shared](const httplib::Request& req, httplib::Response& res) {
    const auto shortcut = text_field(parse_bounded_json_or_discarded(req.body), "shortcut");
    const auto owner = shortcut ? shared->recorded.shortcut_owner(*shortcut) : std::nullopt;
    // A body without a shortcut and a shortcut nobody registered both end here, as neither has an
    // owner.
    if (!owner) return answer(res, 404, {{"ok", false}, {"error", "no window registered that shortcut"}});
    // The inner message has the same fields that GlobalShortcuts delivers for a real press. For
    // "Ctrl+K" registered by window "main" with handler 7, the streams of "main" get channel 7
    // with the shortcut "Ctrl+K" and the state "Pressed".
    const Json message{{"shortcut", *shortcut}, {"state", "Pressed"}};
    shared->hub.publish(Json{{"channel", owner->channel}, {"message", message}}.dump(), owner->window);
    answer(res, 200, {{"ok", true}, {"window", owner->window}});
  });
}

}  // namespace kiv
