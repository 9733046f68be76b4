#pragma once

// The application menu as plain data; the GTK backend renders it as the window's menu bar.

#include <string>
#include <vector>

namespace shell {

enum class MenuRole {
  kNone,
  kAbout,
  kServices,
  kHide,
  kHideOthers,
  kQuit,
  kCloseWindow,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kFullscreen,
  kMinimize,
  kMaximize,
};

struct MenuItem {
  enum class Kind { kItem, kSeparator, kSubmenu };
  Kind kind = Kind::kItem;
  std::string label;
  MenuRole role = MenuRole::kNone;
  std::string accelerator;      // GTK accelerator syntax, e.g. "<Control>q"; empty for none
  std::vector<MenuItem> items;  // of a submenu
};

// The default application menu: the product's submenu, File, Edit, View, Window, Help.
std::vector<MenuItem> default_menu(const std::string& product_name);

}  // namespace shell
