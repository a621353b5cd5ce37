#include "runtime/ui_locale.hpp"

#include <mutex>

namespace kiv {

std::optional<std::string> UiLocale::current() const {
  std::shared_lock lock(lock_);
  return value_;
}

void UiLocale::store(std::string locale) {
  std::unique_lock lock(lock_);
  value_ = std::move(locale);
}

std::shared_ptr<UiLocale> managed_ui_locale(AppHandle& app) {
  if (auto registered = app.state<UiLocale>()) return registered;
  // The first registration wins; a caller that lost the race takes the registered one.
  app.manage(std::make_shared<UiLocale>());
  return app.state<UiLocale>();
}

std::vector<std::pair<std::string, std::string>> ui_locale_env(const AppHandle& app) {
  const auto state = app.state<UiLocale>();
  if (!state) return {};
  if (auto locale = state->current()) return {{std::string(kUiLocaleVariable), std::move(*locale)}};
  return {};
}

}  // namespace kiv
