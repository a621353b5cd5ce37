// The shell's file services: the default-application opener and the clipboard's files.
#include "platform/default_opener.hpp"
#include "shell/clipboard/clipboard_file_list.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/main_thread.hpp"

namespace kiv::gtk {

std::expected<void, std::string> GtkShell::open_with_default_application(const std::string& path_or_url) {
  return open_with_default_handler(path_or_url);
}

// Read on the main thread, where GTK runs; a closing shell gives an empty list.
std::vector<std::string> GtkShell::clipboard_file_paths() {
  std::vector<std::string> paths;
  const auto read = run_on_main([&paths]() -> std::expected<void, std::string> {
    paths = read_clipboard_file_paths();
    return {};
  });
  return read ? paths : std::vector<std::string>{};
}

}  // namespace kiv::gtk
