/*
 * Turns the desktop clipboard's copied files into local path strings. The toolkit's functions are
 * looked up at run time through one table, bound on first use, and a failed lookup ends in an
 * empty result rather than an error. Reading copies the selection's bytes into a string, then
 * hands them to the URI list parser, which needs only GLib and can run without GTK. GTK has to be
 * initialised before the clipboard is read.
 */
#include "shell/clipboard/clipboard_file_list.hpp"

#include <gtk/gtk.h>

#include <cstring>

#include "platform/glib_library.hpp"
#include "platform/shared_library.hpp"

namespace kiv {
namespace {

// Every function of the set, each named once (platform/shared_library.hpp).
#define KIV_GTK_CLIPBOARD_CALLS(CALL) \
  CALL(gtk, gtk_, init_check) \
  CALL(gtk, gtk_, clipboard_get) \
  CALL(gtk, gtk_clipboard_, wait_for_contents) \
  CALL(gdk, gdk_, atom_intern_static_string) \
  CALL(gtk, gtk_, selection_data_get_data) \
  CALL(gtk, gtk_, selection_data_get_length) \
  CALL(gtk, gtk_, selection_data_free)

struct GtkClipboardCalls {
  KIV_GTK_CLIPBOARD_CALLS(KIV_DECLARE_CALL)
};

// The toolkit's functions, or the loader's message when GTK cannot be opened.
std::expected<const GtkClipboardCalls*, std::string> gtk_clipboard_calls() {
  // The static makes the binding happen once; later calls reuse its result, including a failure.
  static const auto bound = bind_calls<GtkClipboardCalls>([](GtkClipboardCalls& calls) {
    static SharedLibrary gtk("libgtk-3.so.0");
    static SharedLibrary gdk("libgdk-3.so.0");
    KIV_GTK_CLIPBOARD_CALLS(KIV_BIND_CALL)
    return first_error({&gtk, &gdk});
  });
  return bound.or_unavailable("GTK is unavailable: ");
}

std::string_view trim_ascii_blanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::string> file_paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  const auto calls = glib_calls();
  if (!calls) return paths;
  const GlibCalls& g = **calls;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string uri(trim_ascii_blanks(text.substr(0, end)));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (uri.empty() || uri.starts_with('#')) continue;
    gchar* host = nullptr;
    gchar* path = g.filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = host == nullptr || *host == '\0' || std::strcmp(host, "localhost") == 0;
    if (path != nullptr && local) paths.emplace_back(path);
    // Both strings belong to the caller, even when the path is rejected for its host; freeing null
    // does nothing.
    g.free(path);
    g.free(host);
  }
  return paths;
}

bool start_clipboard_toolkit() {
  const auto gtk = gtk_clipboard_calls();
  return gtk && (*gtk)->init_check(nullptr, nullptr);
}

std::vector<std::string> read_clipboard_file_paths() {
  const auto calls = gtk_clipboard_calls();
  if (!calls) return {};
  const GtkClipboardCalls* gtk = *calls;
  GtkClipboard* clipboard = gtk->clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return {};
  // This waits by running the main loop, so other pending callbacks may run before it returns.
  GtkSelectionData* data = gtk->wait_for_contents(clipboard, gtk->atom_intern_static_string("text/uri-list"));
  if (data == nullptr) return {};
  const guchar* bytes = gtk->selection_data_get_data(data);
  const gint length = gtk->selection_data_get_length(data);
  std::string text;
  // The length is signed and negative when there is no data, so it is tested before the cast. The
  // copy must precede the free, which releases these bytes.
  if (bytes != nullptr && length > 0) text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  gtk->selection_data_free(data);
  return file_paths_from_uri_list(text);
}

}  // namespace kiv
