/*
 * Describes the runtime's child process without starting it; spawn_runtime_client later copies the
 * fields into the real launch. The server root is resolved first, since the script, working folder
 * and label all derive from it. A missing root or media tool path ends the call with its error,
 * never with a half-filled spec.
 */
#include "runtime/launch_spec.hpp"

#include <string_view>

#include "platform/private_files.hpp"
#include "platform/verbatim_path.hpp"
#include "runtime/node_executable.hpp"
#include "runtime/runtime_location.hpp"
#include "runtime/ui_locale.hpp"

namespace kiv {

namespace {

// "ffmpeg" gives KIV_FFMPEG_PATH.
std::string media_tool_variable(std::string_view tool_name) {
  std::string name = "KIV_";
  // Only a to z are shifted and other characters pass unchanged, independent of the locale:
  // "ffprobe" gives KIV_FFPROBE_PATH.
  for (const char c : tool_name) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return name + "_PATH";
}

}  // namespace

const std::vector<std::string>& kiv_child_inherited_variables() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid. A trailing * stands for any ending.
  static const std::vector<std::string> names = {
      "PATH", "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "TMP", "TEMP", "TZ", "LANG", "LANGUAGE", "LC_*",
      "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS",
      "XDG_CONFIG_DIRS", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "SystemRoot", "SYSTEMROOT", "WINDIR", "ComSpec",
      "COMSPEC", "PATHEXT",
      // Certificate authorities a machine adds for Node's and OpenSSL's TLS (paths, not secrets).
      "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR", "KIV_*"};
  return names;
}

std::expected<RuntimeLaunchSpec, std::string> runtime_launch_spec(const AppHandle& app) {
  auto root = runtime_server_roots(app);
  if (!root) return std::unexpected(std::move(root.error()));
  RuntimeLaunchSpec spec;
  spec.program = resolve_node_executable(app);
  // This assignment replaces the whole list, so it has to come before the tool paths are appended.
  spec.env = ui_locale_env(app);
  spec.inherit_only = kiv_child_inherited_variables();
  for (const std::string_view tool : {"ffmpeg", "ffprobe"}) {
    auto path = bundled_media_tool_path(app, tool);
    if (!path) return std::unexpected(std::move(path.error()));
    spec.env.emplace_back(media_tool_variable(tool), path->string());
  }
  const auto plain_root = strip_verbatim_prefix(*root);
  spec.args.push_back(strip_verbatim_prefix(runtime_entry_script(*root)).string());
  spec.working_dir = plain_root;
  spec.label = display_path(plain_root);
  return spec;
}

}  // namespace kiv
