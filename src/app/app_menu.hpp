#pragma once

// The two items the program adds to the application menu, and their clicks.
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"

namespace kiv {

inline constexpr std::string_view kQuickKivMenuId = "quick_kiv";
inline constexpr std::string_view kBackToKivMenuId = "back_to_kiv";
// The id under which a shell's default menu holds its window submenu.
inline constexpr std::string_view kWindowSubmenuId = "__window_submenu";

struct MenuEntry {
  enum class Kind { item, separator, submenu } kind = Kind::item;
  std::string id;
  std::string text;
  std::vector<MenuEntry> children;
};

using MenuModel = std::vector<MenuEntry>;

// The shell's default menu with "Quick Kiv" and "Back to Kiv" appended, after a separator,
// to its window submenu; to the top level when it has none.
MenuModel build_app_menu(MenuModel default_menu);

// "back_to_kiv" shows the main window; "quick_kiv" opens or focuses the Quick window on the
// blocking pool without waiting; other ids do nothing.
void handle_menu_event(AppHandle& app, std::string_view id);

}  // namespace kiv
