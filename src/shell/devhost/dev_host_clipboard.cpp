/*
 * Answers clipboard requests from any thread by posting them to one GTK thread and blocking until
 * it replies. The first request starts that thread and waits for its main loop or a null, which
 * makes this and later requests return empty. Destruction asks the loop to quit, then joins the
 * thread.
 */
#include "shell/devhost/dev_host_clipboard.hpp"

#include <cstdlib>
#include <future>

#include "platform/glib_library.hpp"
#include "shell/clipboard/clipboard_file_list.hpp"

namespace kiv {
namespace {

bool display_set() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

DevHostClipboard::~DevHostClipboard() {
  if (loop_ != nullptr) {
    glib().idle_add([](gpointer loop) -> gboolean {
      glib().main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
  }
  if (thread_.joinable()) thread_.join();
}

void DevHostClipboard::start() {
  if (!display_set()) return;
  std::promise<GMainLoop*> ready;
  auto loop = ready.get_future();
  thread_ = std::thread([&ready] {
    if (!glib_calls() || !start_clipboard_toolkit()) {
      ready.set_value(nullptr);
      return;
    }
    GMainLoop* own_loop = glib().main_loop_new(nullptr, FALSE);
    // Handed over before the loop runs: a callback posted in between stays queued and is
    // dispatched once it starts.
    ready.set_value(own_loop);
    glib().main_loop_run(own_loop);
    glib().main_loop_unref(own_loop);
  });
  loop_ = loop.get();
}

std::vector<std::string> DevHostClipboard::file_paths() {
  std::call_once(started_, [this] { start(); });
  if (loop_ == nullptr) return {};
  // The request runs on the GTK thread, which owns the default main context.
  std::promise<std::vector<std::string>> answer;
  // The callback gets a pointer to this stack promise, so the function must not return before the
  // answer arrives.
  auto paths = answer.get_future();
  glib().idle_add([](gpointer data) -> gboolean {
    static_cast<std::promise<std::vector<std::string>>*>(data)->set_value(read_clipboard_file_paths());
    return G_SOURCE_REMOVE;
  }, &answer);
  return paths.get();
}

}  // namespace kiv
