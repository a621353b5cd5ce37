/*
 * Hosts the program's pages in GTK windows with WebKit views and carries messages between them and
 * the core. A page's call arrives as JSON text in receive_call, goes through handle_page_call with
 * the shell's operations, and its result is posted to the main thread, where settle evaluates a
 * script in the page. Windows are kept in windows_ by label and leave it through GTK's "destroy"
 * signal, so answers, channel messages and timers carry a label and look the window up again.
 * Calls are dropped until attach has run.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

#include "app/windows.hpp"
#include "backend/server_url.hpp"
#include "context/page_server.hpp"
#include "platform/heap_memory.hpp"
#include "shell/gtk/folder_picker_gtk.hpp"
#include "shell/gtk/gpu_render_node.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/page_address.hpp"
#include "shell/page_call_json.hpp"

namespace kiv::gtk {
namespace {

constexpr std::string_view kQuickWindowTitle = "Quick Kiv";

// The window is frameless and transparent, so the page draws its whole visible shape;
// create_window turns the transparent flag into a see-through window and web view.
WindowConfig quick_window_config() {
  WindowConfig config;
  config.label = std::string(kQuickWindowLabel);
  config.title = std::string(kQuickWindowTitle);
  config.width = 640;
  config.height = 360;
  config.min_width = 520;
  config.min_height = 320;
  config.decorations = false;
  config.transparent = true;
  config.center = true;
  return config;
}

// A page of the program; with KIV_SERVER_URL set, its address names that server.
std::string page_url(const std::string& page) {
  return page_address_with_server(std::string(kPageOrigin) + "/" + page, configured_server_url());
}

// The call's origin: the page the view shows, local when it is the program's own.
CallOrigin origin_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri ? uri : "";
  const std::string own = std::string(kPageOrigin) + "/";
  if (address == kPageOrigin || address.starts_with(own)) return {true, {}};
  return {false, address};
}

// Hands the address to the desktop's default handler and answers JSON null on success. The error
// text is copied before g_clear_error frees it.
CommandResult launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return command_error("failed to open " + uri + ": " + text);
  }
  return Json(nullptr);
}

}  // namespace

// The shortcut callback captures the shell before windows_ is constructed, so it may be stored
// here but must not run until construction is over.
GtkShell::GtkShell(const ApplicationContext& context, GtkApplication* gtk_app)
    : context_(context),
      gtk_app_(gtk_app),
      shortcuts_([this](const std::string& label, long long channel, const Json& message) {
        send_to_channel(label, channel, message);
      }) {
  WebKitWebContext* web = webkit_web_context_get_default();
  // The default context is the one the views use, so the scheme has to be registered before the
  // first page loads. It holds a bare pointer to the shell, which must therefore outlive the
  // requests it serves.
  webkit_web_context_register_uri_scheme(web, "kiv", &GtkShell::serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marking the scheme secure gives the pages the standing of a secure origin, and marking it
  // CORS-enabled lets cross-origin requests to it follow the CORS rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, "kiv");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kiv");
}

// The windows go while the members still exist, because their "destroy" handlers call back into
// the shell and erase from windows_.
GtkShell::~GtkShell() { destroy_windows(); }

void GtkShell::attach(Application& app) {
  app_ = &app;
  add_event_operations(operations_, listeners_, [this](const std::string& name, const std::string& payload,
                                                      const std::string& source) {
    // The name and source are dumped into quoted script literals, while the payload goes in as it
    // stands and so must already be JSON text. Name "ready", payload {"a":1} and source "main"
    // give event("ready", {"a":1}, "main").
    const std::string script = "window.__kivBridge && window.__kivBridge.event(" + Json(name).dump() + ", " + payload +
                               ", " + Json(source).dump() + ");";
    for (auto& [label, window] : windows_) evaluate(*window, script);
  });
  add_window_operations();
  shortcuts_.add_operations(operations_);
}

void GtkShell::set_page_loaded_script(std::function<std::string(const std::string&)> script) {
  page_loaded_script_ = std::move(script);
}

// Answers one kiv: request on WebKit's behalf; `data` is the shell given at registration. The body
// is copied into the GBytes, so `page` may end with this call. The response takes over the
// headers, which is why they are not freed here, while the response, stream and bytes are released
// because their users hold references of their own.
void GtkShell::serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const auto page = serve_page_request(*self->context_.assets, self->context_.csp,
                                       webkit_uri_scheme_request_get_uri(request), kPageOrigin);
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The content type is also set on the response itself, apart from the header list, since that
    // is where WebKit takes the MIME type from.
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

GtkShell::Window* GtkShell::create_window(const WindowConfig& config, const std::string& url) {
  auto owned = std::make_unique<Window>();
  // The signal handlers below keep this bare pointer. It stays valid when `owned` moves into
  // windows_, because the move changes the owner and not the object's address.
  Window* window = owned.get();
  window->label = config.label;
  window->shell = this;

  window->window = gtk_application_window_new(gtk_app_);
  // The application menu is exported to desktops that show one; the page draws its own chrome.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window->window), FALSE);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(gtk_window, config.decorations);
  gtk_window_set_resizable(gtk_window, config.resizable);
  if (config.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  // Transparency needs an RGBA visual, a window GTK does not paint with the theme background, and
  // the clear view background set further down. The visual must be chosen before the window is
  // realised; a screen without one leaves the default visual in place.
  if (config.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->window))) {
      gtk_widget_set_visual(window->window, visual);
    }
    gtk_widget_set_app_paintable(window->window, TRUE);
  }

  // This reference belongs to the Window and is released in forget_window; the view holds its own.
  window->content = webkit_user_content_manager_new();
  g_signal_connect(window->content, "script-message-received::kiv",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     // The signal's detail must equal kBridgeHandler, or page messages would not
                     // arrive here. It is connected before the handler is registered so that no
                     // message can slip in between. The page has to post a string; other values
                     // are ignored without an answer.
                     auto* target = static_cast<Window*>(data);
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     char* text = jsc_value_to_string(value);
                     target->shell->receive_call(*target, text);
                     g_free(text);
                   }),
                   window);
  webkit_user_content_manager_register_script_message_handler(window->content, std::string(kBridgeHandler).c_str());

  window->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(window->content));
  // Without a GPU, composited layers are drawn by software OpenGL and their textures double
  // the web process's memory; painting the page directly shows the same page for far less.
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  g_signal_connect(window->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* target = static_cast<Window*>(data);
                     // A page that loads again starts without listeners.
                     if (event == WEBKIT_LOAD_STARTED) target->shell->listeners_.forget_window(target->label);
                     // Runs after each finished load, reloads included. The callback picks the
                     // script by window label, and an empty string means there is nothing to run.
                     if (event != WEBKIT_LOAD_FINISHED || !target->shell->page_loaded_script_) return;
                     const std::string script = target->shell->page_loaded_script_(target->label);
                     if (!script.empty()) target->shell->evaluate(*target, script);
                   }),
                   window);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  // A close request goes to the page when it listens for one; otherwise closing the main
  // window ends the program and closing the Quick window only removes it.
  g_signal_connect(window->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* target = static_cast<Window*>(data);
                     // TRUE stops GTK from destroying the window, which is right while the page
                     // decides and also when the main window ends the program. FALSE lets GTK
                     // destroy it, and the "destroy" handler then removes it from windows_.
                     if (target->shell->request_close(*target)) return TRUE;
                     if (target->label != kMainWindowLabel) return FALSE;
                     target->shell->quit(false);
                     return TRUE;
                   }),
                   window);
  // One handler serves both focus signals and tells them apart by event->in. Returning FALSE lets
  // GTK carry on with its own focus handling.
  const auto focus_changed = +[](GtkWidget*, GdkEventFocus* event, gpointer data) -> gboolean {
    auto* target = static_cast<Window*>(data);
    target->shell->send_window_event(target->label, event->in ? kWindowFocus : kWindowBlur);
    return FALSE;
  };
  g_signal_connect(window->window, "focus-in-event", G_CALLBACK(focus_changed), window);
  g_signal_connect(window->window, "focus-out-event", G_CALLBACK(focus_changed), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* target = static_cast<Window*>(data);
                     // The Window is freed inside this call, so nothing may use `target`
                     // afterwards.
                     target->shell->forget_window(target->label);
                   }),
                   window);

  // Loading continues in the main loop, so the page's calls arrive after this method has stored
  // the window in windows_.
  webkit_web_view_load_uri(window->view, url.c_str());
  gtk_widget_show_all(window->window);
  if (config.focus) gtk_window_present(gtk_window);
  return windows_.insert_or_assign(config.label, std::move(owned)).first->second.get();
}

// The map's transparent comparator accepts the string_view without building a string. Null means
// the window has closed or was not created, and callers must check for it.
GtkShell::Window* GtkShell::find_window(std::string_view label) {
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void GtkShell::forget_window(const std::string& label) {
  const auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // The Window is moved out before the erase because its content reference is still to be
  // released, and because `label` can refer to the string inside it. Both stay alive until this
  // method returns. An unknown label does nothing.
  auto window = std::move(found->second);
  windows_.erase(found);
  g_object_unref(window->content);
}

// Opens each configured window marked `create`, in configuration order, and not just the main one.
void GtkShell::create_main_window() {
  for (const auto& config : context_.windows) {
    if (config.create) create_window(config, page_url(config.url));
  }
}

void GtkShell::destroy_windows() {
  // Destroying a widget runs its "destroy" handler at once, which erases the entry from windows_.
  // Starting again from begin() avoids an iterator made invalid by that erase, and the erase is
  // also what ends the loop.
  while (!windows_.empty()) {
    GtkWidget* widget = windows_.begin()->second->window;
    gtk_widget_destroy(widget);  // "destroy" forgets the window
  }
}

void GtkShell::quit(bool restart) {
  // A restart request sticks: after quit(true), a later quit(false), such as from closing the main
  // window, does not cancel it.
  restart_requested_ = restart_requested_ || restart;
  g_application_quit(G_APPLICATION(gtk_app_));
}

// Reads one call from the page, starts it and arranges for its answer. A call refused for size or
// depth is answered with an error when its id can be read from the start of the text; text that is
// not JSON gets no answer.
void GtkShell::receive_call(Window& window, const std::string& message) {
  auto read = read_page_call(message);
  if (!read && read.error() != kPageCallNotJson) {
    // Refused for its size or depth; the call's id at its head lets the page's promise fail at once.
    if (const auto id = leading_page_call_id(message)) settle(window.label, *id, std::unexpected(Json(read.error())));
    return;
  }
  // Text that was not JSON becomes a null value here and fails the object test below. Past that
  // test, `id` is an integer, `cmd` is a string and the core is attached.
  Json call = read ? std::move(*read) : Json();
  if (!call.is_object() || !call.contains("id") || !call.at("id").is_number_integer() || !call.contains("cmd") ||
      !call.at("cmd").is_string() || !app_) {
    return;
  }
  const long long id = call.at("id").get<long long>();
  PageCall page_call;
  page_call.command = call.at("cmd").get<std::string>();
  // Missing arguments become an empty object, but arguments that are present may have any JSON
  // type, so operations check the shape themselves. The origin is read now, from the address the
  // view shows as the call arrives.
  page_call.args = call.contains("args") ? std::move(call.at("args")) : Json::object();
  page_call.window = window.label;
  page_call.origin = origin_of(window.view);
  // The callback owns a reference to the shell, so the shell lasts until the answer is delivered.
  // It takes the label and not the Window, which may close in the meantime, and posts to the main
  // thread because WebKit may be used only there.
  auto self = shared_from_this();
  handle_page_call(app_->dispatcher(), *context_.authority, operations_, std::move(page_call),
                   [self, label = window.label, id, large_request = message.size() >= kLargeCallBytes](
                       CommandResult result) {
                     post_to_main([self, label, id, large_request, result = std::move(result)]() mutable {
                       const bool large_answer = self->settle(label, id, result);
                       // With the call's JSON trees freed, a large call gives their memory back.
                       result = CommandResult{};
                       if (large_request || large_answer) release_free_heap_memory();
                     });
                   });
}

// Writes the result into a script as JSON: id 7 with the value "ok" gives settle(7, true, "ok"),
// and an error gives false with the error value. The size compared with kLargeCallBytes is that of
// the whole script, wrapper included.
bool GtkShell::settle(const std::string& label, long long id, const CommandResult& result) {
  Window* window = find_window(label);
  if (!window) return false;  // the window closed before its answer came
  const Json& value = result ? *result : result.error();
  const std::string script = "window.__kivBridge && window.__kivBridge.settle(" + std::to_string(id) + ", " +
                             (result ? "true" : "false") + ", " + value.dump() + ");";
  evaluate(*window, script);
  return script.size() >= kLargeCallBytes;
}

// A message for a window that has closed is dropped. The bridge test in the script makes it a
// no-op in a page that has not set up the bridge.
void GtkShell::send_to_channel(const std::string& label, long long channel, const Json& message) {
  if (Window* window = find_window(label)) {
    evaluate(*window, "window.__kivBridge && window.__kivBridge.channel(" + std::to_string(channel) + ", " +
                          message.dump() + ");");
  }
}

void GtkShell::send_window_event(const std::string& label, std::string_view event) {
  if (Window* window = find_window(label)) {
    evaluate(*window, "window.__kivBridge && window.__kivBridge.event(" + Json(event).dump() + ", null);");
  }
}

bool GtkShell::request_close(Window& window) {
  // Without a listener the page could not react, so the caller closes the window itself.
  if (!listeners_.has(window.label, kWindowCloseRequested)) return false;
  send_window_event(window.label, kWindowCloseRequested);
  // The page destroys the window when it is ready; past the grace period it closes anyway.
  struct Grace {
    std::weak_ptr<GtkShell> shell;
    std::string label;
  };
  // The timer holds a weak reference, so it does not keep the shell alive, and a label, so it
  // cannot point to a freed Window. It fires once, about 10 seconds after the request, and does
  // nothing if the label is gone by then. GLib deletes the Grace when the source is removed.
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kCloseRequestGraceSeconds,
      +[](gpointer data) -> gboolean {
        const auto* grace = static_cast<Grace*>(data);
        if (auto shell = grace->shell.lock()) shell->destroy_window(grace->label);
        return G_SOURCE_REMOVE;
      },
      new Grace{weak_from_this(), window.label}, +[](gpointer data) { delete static_cast<Grace*>(data); });
  return true;
}

void GtkShell::destroy_window(const std::string& label) {
  Window* window = find_window(label);
  if (!window) return;
  // The main window is not destroyed here: quitting ends the main loop, and destroy_windows
  // removes what is left. Other windows are destroyed directly, which raises no "delete-event", so
  // the page is not asked a second time.
  if (label == kMainWindowLabel) {
    quit(false);
    return;
  }
  gtk_widget_destroy(window->window);  // "destroy" forgets the window
}

// Runs without a completion callback: the script's value and its errors are discarded, and the
// caller does not wait. Must be called on the main thread.
void GtkShell::evaluate(Window& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::emit_to_all_pages(const std::string& name, const std::string& payload_json) {
  const std::string script =
      "window.__kivBridge && window.__kivBridge.event(" + Json(name).dump() + ", " + payload_json + ");";
  // The script is built from the arguments first and captured by value, so the caller's strings
  // may go. windows_ is read later, on the main thread, and the captured reference keeps the shell
  // alive until then.
  auto self = shared_from_this();
  post_to_main([self, script] {
    for (auto& [label, window] : self->windows_) self->evaluate(*window, script);
  });
}

void GtkShell::show_main_window() {
  (void)run_on_main([this]() -> std::expected<void, std::string> {
    if (Window* main = find_window(kMainWindowLabel)) {
      // Show undoes a hide, deiconify undoes a minimise, and present raises the window and asks
      // for focus, so the window comes forward from each of these states. The Quick window is
      // hidden even when there is no main window.
      gtk_widget_show(main->window);
      gtk_window_deiconify(GTK_WINDOW(main->window));
      gtk_window_present(GTK_WINDOW(main->window));
    }
    if (Window* quick = find_window(kQuickWindowLabel)) gtk_widget_hide(quick->window);
    return {};
  });
}

std::expected<void, std::string> GtkShell::show_quick_window() {
  auto shown = run_on_main([this]() -> std::expected<void, std::string> {
    // An existing Quick window is shown again with its page as it was; show_main_window hides it
    // and does not destroy it. The task itself reports success on both paths, so an error here
    // comes from run_on_main.
    if (Window* quick = find_window(kQuickWindowLabel)) {
      gtk_widget_show(quick->window);
      gtk_window_present(GTK_WINDOW(quick->window));
      return {};
    }
    create_window(quick_window_config(), page_address_with_server(std::string(kQuickWindowUrl), configured_server_url()));
    return {};
  });
  if (!shown) return std::unexpected("failed to create Quick Kiv window: " + shown.error());
  return {};
}

void GtkShell::request_restart() {
  post_to_main([self = shared_from_this()] { self->quit(true); });
}

void GtkShell::add_window_operations() {
  // Each operation acts on the calling window; it runs on the main thread, where calls arrive.
  const auto on_window = [this](void (*act)(GtkWindow*)) {
    return [this, act](const PageCall& call) -> CommandResult {
      Window* window = find_window(call.window);
      if (!window) return command_error("window not found: " + call.window);
      act(GTK_WINDOW(window->window));
      return Json(nullptr);
    };
  };
  // Closing raises "delete-event" and so gives a listening page its say, while destroy skips that
  // question. A page that has handled a close request finishes with destroy.
  operations_.emplace("plugin:window|close", on_window([](GtkWindow* w) { gtk_window_close(w); }));
  operations_.emplace("plugin:window|destroy", [this](const PageCall& call) -> CommandResult {
    if (!find_window(call.window)) return command_error("window not found: " + call.window);
    destroy_window(call.window);
    return Json(nullptr);
  });
  operations_.emplace("plugin:window|hide", on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }));
  operations_.emplace("plugin:window|show", on_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }));
  operations_.emplace("plugin:window|minimize", on_window(gtk_window_iconify));
  operations_.emplace("plugin:window|maximize", on_window(gtk_window_maximize));
  operations_.emplace("plugin:window|unmaximize", on_window(gtk_window_unmaximize));
  operations_.emplace("plugin:window|set_focus", on_window(gtk_window_present));
  operations_.emplace("plugin:window|start_dragging", on_window([](GtkWindow* w) {
                        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
                        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
                        int x = 0, y = 0;
                        // The page received the mouse press, so no GDK event is at hand: the drag
                        // starts from the pointer's present screen position, as button 1, at the
                        // current time.
                        gdk_device_get_position(pointer, nullptr, &x, &y);
                        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
                      }));
  operations_.emplace("plugin:window|is_maximized", [this](const PageCall& call) -> CommandResult {
    Window* window = find_window(call.window);
    if (!window) return command_error("window not found: " + call.window);
    return Json(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window->window))));
  });
  operations_.emplace("plugin:opener|open_url", [this](const PageCall& call) -> CommandResult {
    // A missing or non-string url becomes an empty string and goes through the same opener check
    // as the others.
    const std::string url = call.args.is_object() && call.args.contains("url") && call.args.at("url").is_string()
                                ? call.args.at("url").get<std::string>()
                                : std::string();
    if (!context_.authority->opener_allows(url)) return command_error(opener_refusal(url));
    return launch_default(url);
  });
  operations_.emplace("plugin:dialog|open", [this](const PageCall& call) -> CommandResult {
    Window* window = find_window(call.window);
    return pick_folder(window ? GTK_WINDOW(window->window) : nullptr, call.args);
  });
  // Shows each path's folder in the file manager.
  operations_.emplace("plugin:opener|reveal_item_in_dir", [](const PageCall& call) -> CommandResult {
    if (!call.args.is_object() || !call.args.contains("paths") || !call.args.at("paths").is_array()) {
      return command_error("invalid args `paths` for command `reveal_item_in_dir`: expected a list of paths");
    }
    // Folders open in list order, and the first failure ends the loop with those before it already
    // open. Entries that are not strings are skipped, and two paths in one folder open it twice.
    for (const auto& path : call.args.at("paths")) {
      if (!path.is_string()) continue;
      gchar* folder = g_path_get_dirname(path.get<std::string>().c_str());
      gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
      g_free(folder);
      if (!uri) return command_error("not an absolute path: " + path.get<std::string>());
      auto opened = launch_default(uri);
      g_free(uri);
      if (!opened) return opened;
    }
    return Json(nullptr);
  });
}

}  // namespace kiv::gtk
