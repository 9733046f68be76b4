#include "shell/gtk/context_menu_guard.hpp"

#include <vector>

namespace shell {

namespace {

// Items are kept by their stock action: anything not named here (open, download, back,
// reload, inspect, media controls, an application's own item) goes. "Learn spelling" goes too:
// it writes the word into the user's dictionary.
bool edits_or_copies_text(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
      return true;
    default:
      return false;
  }
}

// Drops what a menu may not offer, in its submenus too, and the separators left at an end or
// beside another.
void keep_text_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> dropped;
  bool after_item = false;
  for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    bool keep;
    if (webkit_context_menu_item_is_separator(item)) {
      keep = after_item;
      after_item = false;
    } else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
      keep_text_items(submenu);
      keep = edits_or_copies_text(webkit_context_menu_item_get_stock_action(item)) &&
             webkit_context_menu_get_n_items(submenu) > 0;
    } else {
      keep = edits_or_copies_text(webkit_context_menu_item_get_stock_action(item));
    }
    if (keep) {
      after_item = !webkit_context_menu_item_is_separator(item);
    } else {
      dropped.push_back(item);
    }
  }
  for (WebKitContextMenuItem* item : dropped) webkit_context_menu_remove(menu, item);
  WebKitContextMenuItem* last = webkit_context_menu_last(menu);
  if (last && webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  keep_text_items(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: nothing to show
}

}  // namespace

void guard_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace shell
