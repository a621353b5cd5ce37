/*
 * Turns one MenuModel into two GTK structures that meet by name: actions in the application's
 * action map, and a GMenu whose items point at them. An action is added under the bare id while
 * the menu item says "app." plus that id, the prefix by which GTK finds the application's own
 * actions. Both are built from the same model, so each item has its action. A click runs from the
 * menu item to the action's "activate" signal and on to `handle_menu_event`.
 */
#include "shell/gtk/app_menu_gtk.hpp"

namespace kiv::gtk {
namespace {

// GTK has no default application menu; the program's items stand at its top level.
MenuModel default_menu() { return {}; }

// Items of submenus land in the same flat map as the top level, so ids must be unique across the
// whole menu: adding a second action of one name replaces the first.
void add_item_actions(GActionMap* actions, const MenuModel& model, const AppHandle& app) {
  for (const auto& entry : model) {
    if (entry.kind == MenuEntry::Kind::submenu) add_item_actions(actions, entry.children, app);
    if (entry.kind != MenuEntry::Kind::item) continue;
    GSimpleAction* action = g_simple_action_new(entry.id.c_str(), nullptr);
    struct Click {
      AppHandle app;
      std::string id;
    };
    // Each connection owns its Click, and GLib calls the last function to delete it when the
    // handler goes away with the action.
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
          auto* click = static_cast<Click*>(data);
          handle_menu_event(click->app, click->id);
        }),
        new Click{app, entry.id}, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags{});
    g_action_map_add_action(actions, G_ACTION(action));
    // The map holds its own reference, so the one from creation is dropped.
    g_object_unref(action);
  }
}

}  // namespace

// The caller owns the returned menu and must unref it. Items A, a separator and B give two
// sections, one with A and one with B.
GMenu* to_gmenu(const MenuModel& model) {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  const auto close_section = [&] {
    // An empty section is left out, so leading, trailing or doubled separators add nothing to the
    // menu.
    if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0) g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  };
  for (const auto& entry : model) {
    switch (entry.kind) {
      case MenuEntry::Kind::separator:
        close_section();
        break;
      case MenuEntry::Kind::item:
        g_menu_append(section, entry.text.c_str(), ("app." + entry.id).c_str());
        break;
      case MenuEntry::Kind::submenu: {
        GMenu* submenu = to_gmenu(entry.children);
        g_menu_append_submenu(section, entry.text.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
        break;
      }
    }
  }
  // The last items have no separator after them and are added here; the fresh section this leaves
  // behind is released next.
  close_section();
  g_object_unref(section);
  return menu;
}

void install_app_menu(GtkApplication* gtk_app, AppHandle app) {
  const MenuModel model = build_app_menu(default_menu());
  add_item_actions(G_ACTION_MAP(gtk_app), model, app);
  GMenu* menu = to_gmenu(model);
  gtk_application_set_menubar(gtk_app, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

}  // namespace kiv::gtk
