#include "platform/default_opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace kiv {
namespace {

struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::expected<void, std::string> open_with_default_handler(const std::string& path_or_url) {
  GError* error = nullptr;
  GText uri;
  if (path_or_url.starts_with('/')) {
    uri.reset(g_filename_to_uri(path_or_url.c_str(), nullptr, &error));
  } else {
    uri.reset(g_strdup(path_or_url.c_str()));
  }
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "failed to open " + path_or_url;
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(message));
}

}  // namespace kiv
