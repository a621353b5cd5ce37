#pragma once

// The UI locale that child processes inherit as KIV_UI_LOCALE: managed state of the
// application, absent until the page chooses a supported locale, and never cleared.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr std::string_view kUiLocaleVariable = "KIV_UI_LOCALE";

class UiLocale {
 public:
  std::optional<std::string> current() const;
  void store(std::string locale);

 private:
  mutable std::shared_mutex lock_;
  std::optional<std::string> value_;
};

// The application's locale, registered on first use.
std::shared_ptr<UiLocale> managed_ui_locale(AppHandle& app);

// The environment pairs for a child process: none while no locale was chosen, else
// ("KIV_UI_LOCALE", the locale).
std::vector<std::pair<std::string, std::string>> ui_locale_env(const AppHandle& app);

}  // namespace kiv
