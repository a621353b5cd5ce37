#pragma once

// The process-wide UI locale that child processes inherit as KIV_UI_LOCALE. It starts
// absent at every start, is set by the page and never cleared. Header-only so that the
// folders that start children can read it without linking the application library.
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv {

inline constexpr std::string_view kUiLocaleVariable = "KIV_UI_LOCALE";

namespace detail {
struct UiLocaleCell {
  std::shared_mutex lock;
  std::optional<std::string> value;
};
inline UiLocaleCell& ui_locale_cell() {
  static UiLocaleCell cell;
  return cell;
}
}  // namespace detail

inline std::optional<std::string> current_ui_locale() {
  auto& cell = detail::ui_locale_cell();
  std::shared_lock lock(cell.lock);
  return cell.value;
}

inline void store_ui_locale(std::string locale) {
  auto& cell = detail::ui_locale_cell();
  std::unique_lock lock(cell.lock);
  cell.value = std::move(locale);
}

// The environment pairs for a child process: none, or ("KIV_UI_LOCALE", the locale).
inline std::vector<std::pair<std::string, std::string>> ui_locale_env() {
  if (auto locale = current_ui_locale()) return {{std::string(kUiLocaleVariable), std::move(*locale)}};
  return {};
}

}  // namespace kiv
