#include "shell/clipboard/clipboard_file_list.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace kiv {
namespace {

std::string_view trim_ascii_blanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::string> file_paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string uri(trim_ascii_blanks(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (uri.empty() || uri.starts_with('#')) continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || *host == '\0' || std::strcmp(host, "localhost") == 0;
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::vector<std::string> read_clipboard_file_paths() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return {};
  GtkSelectionData* data =
      gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/uri-list"));
  if (data == nullptr) return {};
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  std::string text;
  if (bytes != nullptr && length > 0) text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  gtk_selection_data_free(data);
  return file_paths_from_uri_list(text);
}

}  // namespace kiv
