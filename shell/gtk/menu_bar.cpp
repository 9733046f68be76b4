/*
 * Turns a menu model into GTK menu widgets. fill appends one widget per item and recurses into
 * submenus with the same accelerator group and the same shared activate callback. Each item gets a
 * heap ItemAction, which is deleted by the signal's destroy notify. The callback therefore lives
 * as long as any item that can call it.
 */
#include "shell/gtk/menu_bar.hpp"

#include <memory>

namespace shell {

namespace {

// The role of one item, plus a share of the bar-wide callback.
struct ItemAction {
  MenuRole role;
  std::shared_ptr<std::function<void(MenuRole)>> activate;
};

void fill(GtkWidget* menu_shell, const std::vector<MenuItem>& items, GtkAccelGroup* accel,
          const std::shared_ptr<std::function<void(MenuRole)>>& activate) {
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        // Submenus share the bar's group, so their shortcuts work.
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
        fill(submenu, item.items, accel, activate);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case MenuItem::Kind::kItem: {
        widget = gtk_menu_item_new_with_label(item.label.c_str());
        // Services items are shown greyed out, but they are still wired.
        if (item.role == MenuRole::kServices) gtk_widget_set_sensitive(widget, FALSE);
        auto* action = new ItemAction{item.role, activate};
        g_signal_connect_data(
            widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* a = static_cast<ItemAction*>(data);
              (*a->activate)(a->role);
            }),
            action, [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
            GConnectFlags(0));
        if (!item.accelerator.empty()) {
          guint key = 0;
          GdkModifierType mods{};
          // A string that does not parse leaves key at 0, and the item then gets no shortcut.
          // "<Control>q", for example, yields the key q with the Control mask.
          gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
          if (key != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
          }
        }
        break;
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_shell), widget);
  }
}

}  // namespace

GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkAccelGroup* accel,
                          std::function<void(MenuRole)> activate) {
  GtkWidget* bar = gtk_menu_bar_new();
  // Built once; every ItemAction holds a reference to this one function object.
  fill(bar, menu, accel, std::make_shared<std::function<void(MenuRole)>>(std::move(activate)));
  return bar;
}

}  // namespace shell
