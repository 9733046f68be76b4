#pragma once

// A right click in the page offers only what edits or copies text: none of WebKit's items that
// download, open or navigate.

#include <webkit2/webkit2.h>

namespace shell {

// Keeps, in every context menu of the view, the items that edit or copy text (cut, copy, paste,
// delete, select all, emoji and input methods, spelling guesses, copying a link's or a media
// element's address) and drops all others; a menu left empty is not shown.
void guard_context_menu(WebKitWebView* view);

}  // namespace shell
