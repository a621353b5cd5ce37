/*
 * Makes the program the desktop's handler for its link scheme and picks such links out of a
 * command line. Registration writes a desktop entry for the executable and then, if xdg-mime is
 * installed, names that entry the default. A clicked link starts the program with the link as an
 * argument, which kiv_links_in finds.
 */
#include "shell/gtk/link_scheme.hpp"

#include <glib.h>

#include "app/windows.hpp"
#include "context/app_config.hpp"
#include "platform/private_files.hpp"

namespace kiv::gtk {
namespace {

// A path for the Exec key: quoted, with the characters desktop entry files reserve escaped.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    // The entry is unescaped twice, as a string value and as a quoted argument, hence two
    // backslashes: a$b becomes "a\\$b".
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

std::filesystem::path applications_dir() {
  // An empty XDG_DATA_HOME counts as unset.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::filesystem::path(data) / "applications";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/") / ".local/share/applications";
}

}  // namespace

std::string desktop_entry(const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + std::string(kProductName) + "\n"
         "Exec=" + exec_quoted(executable.string()) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" + std::string(kDeepLinkScheme) + ";\n";
}

std::expected<void, std::string> register_link_scheme(const std::filesystem::path& executable) {
  const std::string file_name = std::string(kAppIdentifier) + ".desktop";
  const auto entry = applications_dir() / file_name;
  if (auto written = write_private_file_atomically(entry, desktop_entry(executable)); !written) {
    return std::unexpected("failed to register the kiv link scheme: " + written.error());
  }
  // Desktop environments read the entry's MimeType; xdg-mime also makes it the default.
  gchar* xdg_mime = g_find_program_in_path("xdg-mime");
  // Without xdg-mime the written entry is enough to succeed.
  if (!xdg_mime) return {};
  const std::string mime = "x-scheme-handler/" + std::string(kDeepLinkScheme);
  // xdg-mime takes the entry by file name, so the entry must already be in the applications
  // directory.
  gchar* argv[] = {xdg_mime, const_cast<gchar*>("default"), const_cast<gchar*>(file_name.c_str()),
                   const_cast<gchar*>(mime.c_str()), nullptr};
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, nullptr, nullptr, &status, &error);
  g_free(xdg_mime);
  if (!ran) {
    std::string text = error->message;
    g_clear_error(&error);
    return std::unexpected("failed to register the kiv link scheme: " + text);
  }
  return {};
}

std::vector<std::string> kiv_links_in(const std::vector<std::string>& arguments) {
  std::vector<std::string> links;
  // Starts at 1 because the first argument is the program itself. Matching links are returned as
  // given, in order and with duplicates.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const auto link = parse_link(arguments[i]);
    if (link && link->scheme == kDeepLinkScheme) links.push_back(arguments[i]);
  }
  return links;
}

}  // namespace kiv::gtk
