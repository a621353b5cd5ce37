/*
 * Turns an absolute path into a file URI, or takes the text as a URI already, and has GIO launch
 * the default application for it.
 */
#include "platform/default_opener.hpp"

#include <memory>

#include "platform/glib_library.hpp"

namespace kiv {

std::expected<void, std::string> open_with_default_handler(const std::string& path_or_url) {
  const auto calls = glib_calls();
  if (!calls) return std::unexpected(calls.error());
  const GlibCalls& g = **calls;
  const auto free_text = [&g](gchar* text) { g.free(text); };
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(free_text)> uri(nullptr, free_text);
  if (path_or_url.starts_with('/')) {
    uri.reset(g.filename_to_uri(path_or_url.c_str(), nullptr, &error));
  } else {
    uri.reset(g.strdup(path_or_url.c_str()));
  }
  // A failed conversion leaves uri null and error set, so the launch is skipped and the
  // conversion's message is reported.
  if (uri && g.app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "failed to open " + path_or_url;
  if (error != nullptr) g.error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace kiv
