/*
 * Looks for a renderD entry that this process can both read and write; a missing or unreadable
 * directory gives false, as an empty one does.
 */
#include "shell/gtk/gpu_render_node.hpp"

#include <unistd.h>

#include <system_error>

namespace kiv::gtk {

bool has_gpu_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("renderD")) continue;
    if (access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

}  // namespace kiv::gtk
