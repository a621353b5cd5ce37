/*
 * Adds the program's two items to a shell's menu and routes clicks on them by id to the shell or
 * the Quick window.
 */
#include "app/app_menu.hpp"

#include <asio/post.hpp>

#include "app/windows.hpp"

namespace kiv {

MenuModel build_app_menu(MenuModel default_menu) {
  const MenuEntry quick{MenuEntry::Kind::item, std::string(kQuickKivMenuId), "Quick Kiv", {}};
  const MenuEntry back{MenuEntry::Kind::item, std::string(kBackToKivMenuId), "Back to Kiv", {}};
  for (auto& entry : default_menu) {
    if (entry.kind == MenuEntry::Kind::submenu && entry.id == kWindowSubmenuId) {
      entry.children.push_back({MenuEntry::Kind::separator, {}, {}, {}});
      entry.children.push_back(quick);
      entry.children.push_back(back);
      // Returning here means that only the first matching submenu gets the items, and that they
      // are not added again at the top level.
      return default_menu;
    }
  }
  default_menu.push_back(quick);
  default_menu.push_back(back);
  return default_menu;
}

void handle_menu_event(AppHandle& app, std::string_view id) {
  if (id == kBackToKivMenuId) {
    if (app.shell()) app.shell()->show_main_window();
  } else if (id == kQuickKivMenuId) {
    // The task holds its own copy of the handle because it may run after this function has
    // returned and the caller's reference is gone.
    asio::post(app.blocking_pool(), [app]() mutable { (void)show_quick_window(app); });
  }
}

}  // namespace kiv
