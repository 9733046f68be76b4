/*
 * Builds the default application menu as a nested tree of MenuItem values from three small
 * constructors for plain items, separators and submenus; nothing here touches GTK, and the tree is
 * only data for a renderer.
 */
#include "shell/menu.hpp"

namespace shell {

namespace {

// An actionable entry with no children; an empty accelerator means no keyboard shortcut.
MenuItem item(std::string label, MenuRole role, std::string accelerator = {}) {
  return {MenuItem::Kind::kItem, std::move(label), role, std::move(accelerator), {}};
}

MenuItem separator() {
  return {MenuItem::Kind::kSeparator, {}, MenuRole::kNone, {}, {}};
}

// A labelled branch whose own role stays kNone; only its children carry roles.
MenuItem submenu(std::string label, std::vector<MenuItem> items) {
  return {MenuItem::Kind::kSubmenu, std::move(label), MenuRole::kNone, {}, std::move(items)};
}

}  // namespace

std::vector<MenuItem> default_menu(const std::string& product_name) {
  // Close Window appears twice with the same role, but only the File entry binds <Control>w, so
  // the shortcut is declared once; Maximize has no shortcut and Help starts with no items.
  return {
      submenu(product_name,
              {
                  item("About " + product_name, MenuRole::kAbout),
                  separator(),
                  item("Services", MenuRole::kServices),
                  separator(),
                  item("Hide " + product_name, MenuRole::kHide, "<Control>h"),
                  item("Hide Others", MenuRole::kHideOthers, "<Control><Alt>h"),
                  separator(),
                  item("Quit " + product_name, MenuRole::kQuit, "<Control>q"),
              }),
      submenu("File", {item("Close Window", MenuRole::kCloseWindow, "<Control>w")}),
      submenu("Edit",
              {
                  item("Undo", MenuRole::kUndo, "<Control>z"),
                  item("Redo", MenuRole::kRedo, "<Control><Shift>z"),
                  separator(),
                  item("Cut", MenuRole::kCut, "<Control>x"),
                  item("Copy", MenuRole::kCopy, "<Control>c"),
                  item("Paste", MenuRole::kPaste, "<Control>v"),
                  item("Select All", MenuRole::kSelectAll, "<Control>a"),
              }),
      submenu("View", {item("Full Screen", MenuRole::kFullscreen, "F11")}),
      submenu("Window",
              {
                  item("Minimize", MenuRole::kMinimize, "<Control>m"),
                  item("Maximize", MenuRole::kMaximize),
                  separator(),
                  item("Close Window", MenuRole::kCloseWindow),
              }),
      submenu("Help", {}),
  };
}

}  // namespace shell
