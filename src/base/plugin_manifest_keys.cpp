/*
 * Strips a JSON object down to an allowed set of keys and collects the names of what it removes;
 * anything but an object is left untouched.
 */
#include "base/plugin_manifest_keys.hpp"

#include <algorithm>

namespace kiv {

void extract_unknown_manifest_keys(Json& manifest, std::string_view format, std::vector<std::string>& skipped,
                                   std::span<const std::string_view> allowed) {
  if (!manifest.is_object()) return;
  const bool keeps_hooks = format == "claude";
  for (auto it = manifest.begin(); it != manifest.end();) {
    const std::string& key = it.key();
    const bool known = std::ranges::find(allowed, std::string_view(key)) != allowed.end() ||
                       (keeps_hooks && key == "hooks");
    if (known) {
      ++it;
      continue;
    }
    // The key is copied before the erase, which invalidates the reference to it.
    skipped.push_back(key);
    it = manifest.erase(it);
  }
}

}  // namespace kiv
