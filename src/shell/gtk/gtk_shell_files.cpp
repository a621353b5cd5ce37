// The shell's file services: the default-application opener and the clipboard's files.
#include "platform/default_opener.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace kiv::gtk {

std::expected<void, std::string> GtkShell::open_with_default_application(const std::string& path_or_url) {
  return open_with_default_handler(path_or_url);
}

}  // namespace kiv::gtk
