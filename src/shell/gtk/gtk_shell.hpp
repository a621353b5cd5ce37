#pragma once

// The desktop window shell on GTK 3 and WebKitGTK: the page served under kiv://localhost
// from the embedded assets, the main window and the Quick window, the page bridge (a
// script message handler for calls, script evaluation for answers and events) and the
// window and opener operations the page calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/application.hpp"
#include "context/app_config.hpp"
#include "shell/gtk/global_shortcuts.hpp"
#include "shell/page_bridge.hpp"

namespace kiv::gtk {

inline constexpr std::string_view kBridgeHandler = "kiv";
inline constexpr std::string_view kQuickWindowUrl = "kiv://localhost/index.html?mode=quick-kiv";
// How long a page that asked to handle a close request has before its window closes anyway.
inline constexpr guint kCloseRequestGraceSeconds = 10;

class GtkShell : public ShellPort, public std::enable_shared_from_this<GtkShell> {
 public:
  // Windows belong to the GTK application `gtk_app`.
  GtkShell(const ApplicationContext& context, GtkApplication* gtk_app);
  ~GtkShell() override;

  // Connects the shell to the core; before that no call is answered.
  void attach(Application& app);

  // Script evaluated in a window's page after each load (used by the smoke test program).
  void set_page_loaded_script(std::function<std::string(const std::string& label)> script);

  // Creates the configured main window and loads the page in it.
  void create_main_window();

  // Quits the main loop; `restart` asks the program to start again afterwards.
  void quit(bool restart);
  bool restart_requested() const { return restart_requested_; }

  // Closes every window, at shut-down.
  void destroy_windows();

  // ShellPort
  void emit_to_all_pages(const std::string& name, const std::string& payload_json) override;
  void show_main_window() override;
  std::expected<void, std::string> show_quick_window() override;
  void request_restart() override;
  std::expected<void, std::string> open_with_default_application(const std::string& path_or_url) override;
  std::vector<std::string> clipboard_file_paths() override;

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    std::string label;
    GtkShell* shell = nullptr;
  };

  Window* create_window(const WindowConfig& config, const std::string& url);
  Window* find_window(std::string_view label);
  void forget_window(const std::string& label);
  void receive_call(Window& window, const std::string& message);
  // Answers the page's call; true when the answer was large.
  bool settle(const std::string& label, long long id, const CommandResult& result);
  void send_to_channel(const std::string& label, long long channel, const Json& message);
  void send_window_event(const std::string& label, std::string_view event);
  // The user (or the page) asked to close a window: the page decides when it registered a
  // close handler, else the window closes at once. Returns true when the page was asked.
  bool request_close(Window& window);
  // Ends a window for good: the main window ends the program.
  void destroy_window(const std::string& label);
  void evaluate(Window& window, const std::string& script);
  void add_window_operations();

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);

  const ApplicationContext& context_;
  GtkApplication* gtk_app_;
  Application* app_ = nullptr;
  ShellOperations operations_;
  PageListeners listeners_;
  GlobalShortcuts shortcuts_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  std::function<std::string(const std::string&)> page_loaded_script_;
  bool restart_requested_ = false;
};

}  // namespace kiv::gtk
